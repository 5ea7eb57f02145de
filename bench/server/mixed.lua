-- wrk script: the mixed trivia workload. Of every 10 requests 5 ask for the next question with a
-- 3,000-character completed list, 4 report a level for one of the players made beforehand, and 1
-- registers a device (one in ten of them already registered). Every reply is checked: a status
-- other than 200 or a body without the result marker counts as bad. Environment: RIDORI_KEY,
-- RIDORI_PLAYERS (players 1..N exist), RIDORI_DEVICES (registrations draw from N device ids).
local key = os.getenv("RIDORI_KEY")
local players = tonumber(os.getenv("RIDORI_PLAYERS") or "10000")
local devices = tonumber(os.getenv("RIDORI_DEVICES") or "100000")
local marker = "COUPONRESULT###:"
local headers = { ["Content-Type"] = "application/x-www-form-urlencoded" }

local list = {}
local length, i = 0, 1
while length < 3000 do
  local s = "," .. i
  list[#list + 1] = s
  length = length + #s
  i = i + 1
end
local question_body = "android=android&category=135&completed_trivia_id=" ..
  table.concat(list):sub(1, 3000) .. "&current_id=0&key=" .. key

local threads = {}
function setup(thread)
  thread:set("id", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  math.randomseed(id * 7919 + os.time())
  sent = { question = 0, report = 0, register = 0 }
  bad = 0
  bad_sample = ""
end

function request()
  local r = math.random(10)
  if r <= 5 then
    sent.question = sent.question + 1
    return wrk.format("POST", "/trivia/mobile_get_question.php", headers, question_body)
  elseif r <= 9 then
    sent.report = sent.report + 1
    return wrk.format("POST", "/trivia/mobile_report_solved_count.php", headers,
      "user_id=" .. math.random(players) .. "&level=" .. math.random(500) .. "&key=" .. key)
  else
    sent.register = sent.register + 1
    return wrk.format("POST", "/trivia/mobile_get_user.php", headers,
      "device_id=bench-" .. math.random(devices) .. "&device_type=android&game=ridori" ..
      "&category_id=135&level=" .. math.random(500) .. "&key=" .. key)
  end
end

function response(status, headers, body)
  if status ~= 200 or body:sub(1, #marker) ~= marker then
    bad = bad + 1
    if bad_sample == "" then bad_sample = status .. " " .. body:sub(1, 60) end
  end
end

function done(summary, latency, requests)
  local q, r, g, b, sample = 0, 0, 0, 0, ""
  for _, t in ipairs(threads) do
    local s = t:get("sent")
    q, r, g = q + s.question, r + s.report, g + s.register
    b = b + t:get("bad")
    if sample == "" then sample = t:get("bad_sample") end
  end
  local e = summary.errors
  io.write(string.format("MIXED questions=%d reports=%d registrations=%d bad=%d " ..
    "connect=%d read=%d write=%d timeout=%d status=%d p50us=%d p99us=%d maxus=%d sample=%s\n",
    q, r, g, b, e.connect, e.read, e.write, e.timeout, e.status,
    latency:percentile(50), latency:percentile(99), latency.max, sample:gsub("%s", "_")))
end
