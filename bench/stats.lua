-- wrk's figures in exact numbers, as one line that run.sh reads.
-- Latencies are in microseconds; "status" counts answers with a status of
-- 400 or more (wrk's own count), the other errors are socket errors.
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "TC_RESULT requests=%d duration_us=%d bytes=%d p50_us=%d p99_us=%d max_us=%d " ..
    "err_connect=%d err_read=%d err_write=%d err_status=%d err_timeout=%d\n",
    summary.requests, summary.duration, summary.bytes,
    math.floor(latency:percentile(50)), math.floor(latency:percentile(99)), latency.max,
    e.connect, e.read, e.write, e.status, e.timeout))
end
