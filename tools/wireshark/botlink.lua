-- Wireshark dissector for recordings of the bot link (botlink-dump's files,
-- written by BotRecordStart): link type 147, the first user-defined type.
-- Each packet: direction (0 to the server, 1 from it), origin (0; 1 for a
-- reply carried over from before the recording began, the video set-up then
-- in force), 2 zero bytes, the cycle number (uint64, little-endian; 0 for
-- the greeting and the login), then the packet as it travelled. All integers
-- are little-endian.
--   tshark -X lua_script:tools/wireshark/botlink.lua -r rec.pcapng -V

local botlink = Proto("botlink", "Bot link")

local directions = { [0] = "client to server", [1] = "server to client" }
local origins = { [0] = "live", [1] = "carried over from before the recording" }
local statuses = {
    [0] = "none", [1] = "shutdown", [2] = "held by other", [3] = "granted", [4] = "not holder",
    [5] = "released", [6] = "video started", [7] = "video unavailable", [8] = "unknown request",
}
-- Every type but 1 and 2 carries no video payload; 0 is the one servers send.
local types = { [0] = "no video", [1] = "video chunk", [2] = "video set-up" }

local function requestName(code)
    if code == 0 then return "none" end
    if code >= 1 and code <= 8 then return "request bot " .. (code - 1) end
    if code >= 9 and code <= 16 then return "release bot " .. (code - 9) end
    if code == 17 then return "start video" end
    return "unknown"
end

local requests = {}
for code = 0, 17 do requests[code] = requestName(code) end

local f = {
    direction = ProtoField.uint8("botlink.direction", "Direction", base.DEC, directions),
    origin = ProtoField.uint8("botlink.origin", "Origin", base.DEC, origins),
    cycle = ProtoField.uint64("botlink.cycle", "Cycle"),
    length = ProtoField.uint16("botlink.length", "Length (bytes)"),
    magic = ProtoField.string("botlink.greeting.magic", "Magic"),
    version = ProtoField.uint16("botlink.greeting.version", "Version"),
    team = ProtoField.stringz("botlink.login.team", "Team name"),
    student = ProtoField.stringz("botlink.login.student", "Student number"),
    drive = ProtoField.uint8("botlink.drive", "Drive byte", base.HEX),
    kick = ProtoField.bool("botlink.drive.kick", "Kick", 8, nil, 0x80),
    reverse = ProtoField.bool("botlink.drive.reverse", "Reverse", 8, nil, 0x40),
    speedA = ProtoField.uint8("botlink.drive.speed_a", "Speed A", base.DEC, nil, 0x38),
    speedB = ProtoField.uint8("botlink.drive.speed_b", "Speed B", base.DEC, nil, 0x07),
    request = ProtoField.uint8("botlink.request", "Request", base.DEC, requests),
    status = ProtoField.uint8("botlink.status", "Status", base.DEC, statuses),
    type = ProtoField.uint8("botlink.type", "Type", base.DEC, types),
    bot = ProtoField.uint8("botlink.bot", "Bot"),
    -- The units are the server's; these are botsim's.
    x = ProtoField.int32("botlink.bot.x", "X (mm)"),
    y = ProtoField.int32("botlink.bot.y", "Y (mm)"),
    angle = ProtoField.float("botlink.bot.angle", "Angle (rad)"),
    red = ProtoField.uint8("botlink.sensor.red", "Red"),
    green = ProtoField.uint8("botlink.sensor.green", "Green"),
    blue = ProtoField.uint8("botlink.sensor.blue", "Blue"),
    ballX = ProtoField.int32("botlink.ball.x", "Ball X (mm)"),
    ballY = ProtoField.int32("botlink.ball.y", "Ball Y (mm)"),
    width = ProtoField.int32("botlink.video.width", "Width (pixels)"),
    height = ProtoField.int32("botlink.video.height", "Height (pixels)"),
    chunkLength = ProtoField.uint16("botlink.chunk.length", "Chunk length (bytes)"),
    chunkEnds = ProtoField.bool("botlink.chunk.ends_frame", "Ends the frame"),
    chunk = ProtoField.bytes("botlink.chunk", "Chunk"),
}
botlink.fields = {}
for _, field in pairs(f) do table.insert(botlink.fields, field) end

local malformed = ProtoExpert.new("botlink.malformed", "Packet too short for its kind",
                                  expert.group.MALFORMED, expert.severity.ERROR)
botlink.experts = { malformed }

local function enough(tvb, tree, needed)
    if tvb:len() >= needed then return true end
    tree:add_proto_expert_info(malformed)
    return false
end

local function greeting(tvb, tree)
    if not enough(tvb, tree, 20) then return "greeting" end
    tree:add_le(f.length, tvb(0, 2))
    tree:add(f.magic, tvb(2, 16))
    tree:add_le(f.version, tvb(18, 2))
    return "greeting, version " .. tvb(18, 2):le_uint()
end

local function login(tvb, tree)
    if not enough(tvb, tree, 66) then return "login" end
    tree:add_le(f.length, tvb(0, 2))
    tree:add(f.team, tvb(2, 32))
    tree:add(f.student, tvb(34, 32))
    return "login " .. tvb(2, 32):stringz()
end

local function command(tvb, tree)
    if not enough(tvb, tree, 12) then return "command" end
    tree:add_le(f.length, tvb(0, 2))
    for bot = 0, 7 do
        local byte = tvb(2 + bot, 1)
        local item = tree:add(f.drive, byte)
        item:prepend_text("Bot " .. bot .. " ")
        item:add(f.kick, byte)
        item:add(f.reverse, byte)
        item:add(f.speedA, byte)
        item:add(f.speedB, byte)
    end
    tree:add(f.request, tvb(10, 1))
    return "command, request " .. requestName(tvb(10, 1):uint())
end

local function reply(tvb, tree)
    if not enough(tvb, tree, 204) then return "reply" end
    local length = tvb(0, 2):le_uint()
    local status = tvb(2, 1):uint()
    local kind = tvb(3, 1):uint()
    tree:add_le(f.length, tvb(0, 2))
    tree:add(f.status, tvb(2, 1))
    tree:add(f.type, tvb(3, 1))
    for bot = 0, 7 do
        local at = 4 + 24 * bot
        local record = tree:add(botlink, tvb(at, 24), "Bot " .. bot)
        record:add(f.bot, bot)
        record:add_le(f.x, tvb(at, 4))
        record:add_le(f.y, tvb(at + 4, 4))
        record:add_le(f.angle, tvb(at + 8, 4))
        for sensor = 0, 2 do
            local colour = record:add(botlink, tvb(at + 12 + 3 * sensor, 3), "Sensor " .. sensor)
            colour:add(f.red, tvb(at + 12 + 3 * sensor, 1))
            colour:add(f.green, tvb(at + 13 + 3 * sensor, 1))
            colour:add(f.blue, tvb(at + 14 + 3 * sensor, 1))
        end
    end
    tree:add_le(f.ballX, tvb(196, 4))
    tree:add_le(f.ballY, tvb(200, 4))
    local summary = "reply, status " .. (statuses[status] or status)
    if kind == 2 and tvb:len() >= 212 then
        tree:add_le(f.width, tvb(204, 4))
        tree:add_le(f.height, tvb(208, 4))
        summary = summary .. ", video set-up " .. tvb(204, 4):le_int() .. "x" .. tvb(208, 4):le_int()
    elseif kind == 1 then
        local chunk = tvb:len() - 204
        tree:add(f.chunkLength, chunk):set_generated()
        tree:add(f.chunkEnds, length ~= 10204):set_generated()
        if chunk > 0 then tree:add(f.chunk, tvb(204, chunk)) end
        summary = summary .. ", video chunk of " .. chunk .. " bytes"
    end
    return summary
end

function botlink.dissector(tvb, pinfo, root)
    if tvb:len() < 12 then return 0 end
    pinfo.cols.protocol = "BOTLINK"
    local tree = root:add(botlink, tvb(), "Bot link")
    local direction = tvb(0, 1):uint()
    tree:add(f.direction, tvb(0, 1))
    tree:add(f.origin, tvb(1, 1))
    -- A recording has no addresses: the columns show who sent to whom.
    pinfo.cols.src = direction == 1 and "server" or "client"
    pinfo.cols.dst = direction == 1 and "client" or "server"
    tree:add_le(f.cycle, tvb(4, 8))
    local cycle = tvb(4, 8):le_uint64()
    local packet = tvb(12):tvb()
    local body = tree:add(botlink, tvb(12), "Packet")
    local summary
    if cycle == UInt64(0) then
        summary = direction == 1 and greeting(packet, body) or login(packet, body)
    else
        summary = direction == 1 and reply(packet, body) or command(packet, body)
    end
    if tvb(1, 1):uint() == 1 then summary = summary .. " (carried over from before the recording)" end
    pinfo.cols.info = "cycle " .. tostring(cycle) .. ": " .. summary
    return tvb:len()
end

local encapsulations = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encapsulations.USER0, botlink)
