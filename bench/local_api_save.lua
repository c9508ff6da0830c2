-- wrk script: every request saves a new item record through the local API,
-- with a uuid of its own (thread number and a per-thread counter).
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("thread_no", #threads)
end

function init(args)
  counter = 0
end

function request()
  counter = counter + 1
  local uuid = string.format("load-%d-%d", thread_no, counter)
  local body = string.format(
    '{"entity_type":"items","entity_uuid":"%s","payload":{"name":"Load item %d","code":"L-%d","price":"125000"},"version":1}',
    uuid, counter, counter)
  return wrk.format("POST", "/api/offline/save", jsonHeaders(), body)
end

-- The headers given on the command line (the local API token) and the JSON
-- content type: wrk.format uses only the headers it is handed.
function jsonHeaders()
  local headers = { ["Content-Type"] = "application/json" }
  for name, value in pairs(wrk.headers) do headers[name] = value end
  return headers
end
