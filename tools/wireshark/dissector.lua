-- Wireshark dissector for recordings of the bot link (botlink-dump's files,
-- written by BotRecordStart): link type 147, the first user-defined type.
-- The build puts the table `wire` (protocol/'s fields) before this and
-- installs the two as botlink.lua.
-- Each packet: direction (0 to the server, 1 from it), origin (0; 1 for a
-- reply carried over from before the recording began, the video set-up then
-- in force), 2 zero bytes, the cycle number (uint64, little-endian; 0 for
-- the greeting and the login), then the packet as it travelled. All integers
-- are little-endian.
--   tshark -X lua_script:build/tools/wireshark/botlink.lua -r rec.pcapng -V

local botlink = Proto("botlink", "Bot link")

local directions = { [0] = "client to server", [1] = "server to client" }
local origins = { [0] = "live", [1] = "carried over from before the recording" }
local statuses = wire.statuses
-- Every type but the two of video carries no video payload; 0 is the one servers send.
local types = { [0] = "no video", [wire.typeVideoChunk] = "video chunk", [wire.typeVideoSetup] = "video set-up" }

local requests = wire.requests
local function requestName(code) return requests[code] or "unknown" end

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
    kick = ProtoField.bool("botlink.drive.kick", "Kick", 8, nil, wire.kickBit),
    reverse = ProtoField.bool("botlink.drive.reverse", "Reverse", 8, nil, wire.reverseBit),
    speedA = ProtoField.uint8("botlink.drive.speed_a", "Speed A", base.DEC, nil, wire.speedAMask),
    speedB = ProtoField.uint8("botlink.drive.speed_b", "Speed B", base.DEC, nil, wire.speedMask),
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
    if not enough(tvb, tree, wire.greetingSize) then return "greeting" end
    local version = tvb(wire.greetingVersionOffset, 2)
    tree:add_le(f.length, tvb(0, 2))
    tree:add(f.magic, tvb(wire.greetingMagicOffset, wire.greetingMagicSize))
    tree:add_le(f.version, version)
    return "greeting, version " .. version:le_uint()
end

local function login(tvb, tree)
    if not enough(tvb, tree, wire.loginSize) then return "login" end
    local team = tvb(wire.loginTeamOffset, wire.textFieldSize)
    tree:add_le(f.length, tvb(0, 2))
    tree:add(f.team, team)
    tree:add(f.student, tvb(wire.loginStudentOffset, wire.textFieldSize))
    return "login " .. team:stringz()
end

local function command(tvb, tree)
    if not enough(tvb, tree, wire.commandSize) then return "command" end
    local request = tvb(wire.commandRequestOffset, 1)
    tree:add_le(f.length, tvb(0, 2))
    for bot = 0, wire.botCount - 1 do
        local byte = tvb(wire.commandDriveOffset + bot, 1)
        local item = tree:add(f.drive, byte)
        item:prepend_text("Bot " .. bot .. " ")
        item:add(f.kick, byte)
        item:add(f.reverse, byte)
        item:add(f.speedA, byte)
        item:add(f.speedB, byte)
    end
    tree:add(f.request, request)
    return "command, request " .. requestName(request:uint())
end

local function reply(tvb, tree)
    if not enough(tvb, tree, wire.replyFixedSize) then return "reply" end
    local length = tvb(0, 2):le_uint()
    local status = tvb(wire.replyStatusOffset, 1)
    local kind = tvb(wire.replyTypeOffset, 1)
    tree:add_le(f.length, tvb(0, 2))
    tree:add(f.status, status)
    tree:add(f.type, kind)
    for bot = 0, wire.botCount - 1 do
        local at = wire.replyBotsOffset + wire.botRecordSize * bot
        local record = tree:add(botlink, tvb(at, wire.botRecordSize), "Bot " .. bot)
        record:add(f.bot, bot)
        record:add_le(f.x, tvb(at + wire.botXOffset, 4))
        record:add_le(f.y, tvb(at + wire.botYOffset, 4))
        record:add_le(f.angle, tvb(at + wire.botAngleOffset, 4))
        for sensor = 0, wire.sensorCount - 1 do
            local from = at + wire.botSensorsOffset + 3 * sensor
            local colour = record:add(botlink, tvb(from, 3), "Sensor " .. sensor)
            colour:add(f.red, tvb(from, 1))
            colour:add(f.green, tvb(from + 1, 1))
            colour:add(f.blue, tvb(from + 2, 1))
        end
    end
    tree:add_le(f.ballX, tvb(wire.replyBallXOffset, 4))
    tree:add_le(f.ballY, tvb(wire.replyBallYOffset, 4))
    local summary = "reply, status " .. (statuses[status:uint()] or status:uint())
    local payload = wire.replyPayloadOffset
    if kind:uint() == wire.typeVideoSetup and tvb:len() >= payload + wire.videoSetupSize then
        local width, height = tvb(payload, 4), tvb(payload + 4, 4)
        tree:add_le(f.width, width)
        tree:add_le(f.height, height)
        summary = summary .. ", video set-up " .. width:le_int() .. "x" .. height:le_int()
    elseif kind:uint() == wire.typeVideoChunk then
        local chunk = tvb:len() - payload
        tree:add(f.chunkLength, chunk):set_generated()
        tree:add(f.chunkEnds, length ~= wire.replyMaxSize):set_generated()
        if chunk > 0 then tree:add(f.chunk, tvb(payload, chunk)) end
        summary = summary .. ", video chunk of " .. chunk .. " bytes"
    end
    return summary
end

function botlink.dissector(tvb, pinfo, root)
    if tvb:len() < wire.packetHeaderSize then return 0 end
    pinfo.cols.protocol = "BOTLINK"
    local tree = root:add(botlink, tvb(), "Bot link")
    local toClient = tvb(wire.packetDirectionOffset, 1):uint() == wire.toClient
    local origin = tvb(wire.packetOriginOffset, 1)
    tree:add(f.direction, tvb(wire.packetDirectionOffset, 1))
    tree:add(f.origin, origin)
    -- A recording has no addresses: the columns show who sent to whom.
    pinfo.cols.src = toClient and "server" or "client"
    pinfo.cols.dst = toClient and "client" or "server"
    tree:add_le(f.cycle, tvb(wire.packetCycleOffset, 8))
    local cycle = tvb(wire.packetCycleOffset, 8):le_uint64()
    local packet = tvb(wire.packetHeaderSize):tvb()
    local body = tree:add(botlink, tvb(wire.packetHeaderSize), "Packet")
    local summary
    if cycle == UInt64(0) then
        summary = toClient and greeting(packet, body) or login(packet, body)
    else
        summary = toClient and reply(packet, body) or command(packet, body)
    end
    if origin:uint() == wire.carriedOver then summary = summary .. " (carried over from before the recording)" end
    pinfo.cols.info = "cycle " .. tostring(cycle) .. ": " .. summary
    return tvb:len()
end

local encapsulations = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encapsulations.USER0, botlink)
