-- Request headers from the file that HEADERS_FILE names, one "Name: value"
-- a line and of any length (wrk's -H takes a command-line argument, which
-- Linux caps at 128 KiB: too short for a Range of many parts), with the
-- result line of stats.lua.
local path = os.getenv("HEADERS_FILE")
local head_bytes = 0
if path then
  for line in io.lines(path) do
    local name, value = line:gsub("\r$", ""):match("^([^:]+):%s*(.*)$")
    if name then
      wrk.headers[name] = value
      head_bytes = head_bytes + #line
    end
  end
end

-- wrk parses the first thread's first request once, to count the requests
-- it holds, with a parser that gives up past 80 KiB of head, and exits.
-- That request is never sent, so a longer head is handed over only from
-- the second call on; the first thread's first call gets the same request
-- without the file's headers.
if head_bytes > 64 * 1024 then
  local threads = 0
  function setup(thread)
    threads = threads + 1
    thread:set("counted_here", threads == 1)
  end

  local full
  function init(args)
    full = wrk.format()
  end

  function request()
    if counted_here then
      counted_here = false
      return wrk.format(nil, nil, {})
    end
    return full
  end
end

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "stats.lua")
