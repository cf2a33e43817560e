-- Sends PIPELINE_DEPTH GET requests (default 16) in one write and waits for
-- all their answers before the next write. wrk then times each batch, not
-- each request, and its latency percentiles for such runs are not usable:
-- run.sh reports requests/s only.
local depth = tonumber(os.getenv("PIPELINE_DEPTH") or "") or 16

init = function(args)
  local batch = {}
  for i = 1, depth do
    batch[i] = wrk.format()
  end
  pipelined = table.concat(batch)
end

request = function()
  return pipelined
end

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "stats.lua")
