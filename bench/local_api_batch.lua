-- wrk script: every request saves a new sales invoice of ten lines through
-- the batch route: one header and ten lines, eleven records in one request.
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
  local doc = string.format("inv-%d-%d", thread_no, counter)
  local records = {
    string.format('{"entity_type":"sell","entity_uuid":"%s","payload":{"number":"%d","pid":"p1","total":"1250000"},"version":1}',
      doc, counter)
  }
  for line = 1, 10 do
    table.insert(records, string.format(
      '{"entity_type":"sell_rel","entity_uuid":"%s-l%d","payload":{"s_id":"%s","p_id":"item-%d","description":"Line %d","transfer":"1","forward":"125000"},"version":1}',
      doc, line, doc, line, line))
  end
  local body = '{"records":[' .. table.concat(records, ",") .. ']}'
  return wrk.format("POST", "/api/offline/save-batch", jsonHeaders(), body)
end

-- The headers given on the command line (the local API token) and the JSON
-- content type: wrk.format uses only the headers it is handed.
function jsonHeaders()
  local headers = { ["Content-Type"] = "application/json" }
  for name, value in pairs(wrk.headers) do headers[name] = value end
  return headers
end
