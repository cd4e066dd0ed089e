-- Wireshark dissector for zavurudiv captures: classic pcap, link type 147 (USER0),
-- each packet one direction byte and the bytes as they went on the wire
-- (docs/CAPTURE.md).
--
--   tshark -X lua_script:tools/capture/wireshark/zavurudiv.lua -r CAPTURE
--
-- or copy this file into the personal Lua plugins folder (README.md). The links from
-- a request to its answer, and the requests that got none, need the second pass that
-- Wireshark always makes and tshark makes with -2.

local proto = Proto("zavurudiv", "Zavurudiv serial frames")

local FRAME_START = 0x5A
local FRAME_TAG = 0xBB
local MAX_LENGTH = 2048
local SECTOR_WRITE = 177
local ERASE = 183

local DIRECTIONS = { [0] = "host to device", [1] = "device to host" }

-- The library's names (src/client/Commands.h, without CMD_).
local COMMANDS = {
    [63] = "CODE_63",
    [176] = "GET_DEVICE_INFO",
    [177] = "BL_SEND_FLASH",
    [181] = "BL_VALIDATE",
    [183] = "BL_ERASE",
    [184] = "BL_RUN_APP",
    [185] = "BL_ENTER",
    [187] = "QUERY_MODE",
    [189] = "CODE_189",
    [192] = "READ_CALIBRATION",
    [193] = "WRITE_CALIBRATION",
    [199] = "CODE_199",
    [200] = "GET_TEXT_A",
    [202] = "GET_TEXT_B",
    [256] = "SET_DUTY_CYCLE",
    [257] = "GET_STATUS",
    [258] = "GET_CONTROL",
    [259] = "SET_CONTROL",
    [261] = "GET_CURR_LIM_CONFIG",
    [262] = "SET_CURR_LIM_CONFIG",
}

local STATUSES = { [0] = "OK", [1] = "bad data", [0x7F] = "wrong mode" }
local MODES = { [0] = "bootloader", [1] = "application" }

-- Payloads of 32-bit little-endian words: the answers of the reads, the requests of
-- the writes.
local WORD_ANSWERS = { [257] = true, [258] = true, [261] = true }
local WORD_REQUESTS = { [259] = true, [262] = true }
local TEXT_ANSWERS = { [200] = true, [202] = true }

local f = {
    dir = ProtoField.uint8("zavurudiv.dir", "Direction", base.DEC, DIRECTIONS),
    start = ProtoField.uint8("zavurudiv.start", "Start", base.HEX),
    length = ProtoField.uint16("zavurudiv.length", "Length", base.DEC),
    tag = ProtoField.uint8("zavurudiv.tag", "Tag", base.HEX),
    code = ProtoField.uint16("zavurudiv.code", "Command", base.DEC, COMMANDS),
    status = ProtoField.uint8("zavurudiv.status", "Status", base.DEC, STATUSES),
    data = ProtoField.bytes("zavurudiv.data", "Data"),
    word = ProtoField.int32("zavurudiv.word", "Word", base.DEC),
    duty = ProtoField.int32("zavurudiv.duty", "Duty cycle", base.DEC),
    addr = ProtoField.uint32("zavurudiv.addr", "Address", base.HEX),
    record = ProtoField.uint32("zavurudiv.record", "Record"),
    sector = ProtoField.bytes("zavurudiv.sector", "Sector data"),
    text = ProtoField.string("zavurudiv.text", "Text"),
    app_valid = ProtoField.uint8("zavurudiv.app_valid", "Application valid"),
    min_version = ProtoField.uint16("zavurudiv.min_version", "Minimum version", base.HEX),
    mode = ProtoField.uint8("zavurudiv.mode", "Mode", base.DEC, MODES),
    mode_byte1 = ProtoField.uint8("zavurudiv.mode_byte1", "Mode byte 1", base.HEX),
    checksum = ProtoField.uint8("zavurudiv.checksum", "Checksum", base.HEX),
    checksum_status = ProtoField.string("zavurudiv.checksum.status", "Checksum status"),
    request_in = ProtoField.framenum("zavurudiv.request_in", "Request in", base.NONE,
                                     frametype.REQUEST),
    response_in = ProtoField.framenum("zavurudiv.response_in", "Response in", base.NONE,
                                      frametype.RESPONSE),
    time = ProtoField.relative_time("zavurudiv.time", "Response time"),
    invalid = ProtoField.bytes("zavurudiv.invalid", "Bytes in no frame"),
}
proto.fields = {
    f.dir, f.start, f.length, f.tag, f.code, f.status, f.data, f.word, f.duty, f.addr,
    f.record, f.sector, f.text, f.app_valid, f.min_version, f.mode, f.mode_byte1, f.checksum,
    f.checksum_status, f.request_in, f.response_in, f.time, f.invalid,
}

local e = {
    checksum = ProtoExpert.new("zavurudiv.checksum.bad", "Bad checksum", expert.group.CHECKSUM,
                               expert.severity.WARN),
    tag = ProtoExpert.new("zavurudiv.tag.bad", "Bad tag", expert.group.MALFORMED,
                          expert.severity.WARN),
    length = ProtoExpert.new("zavurudiv.length.bad", "Bad length", expert.group.MALFORMED,
                             expert.severity.WARN),
    cut = ProtoExpert.new("zavurudiv.cut", "Cut frame", expert.group.MALFORMED,
                          expert.severity.WARN),
    noise = ProtoExpert.new("zavurudiv.noise", "Bytes outside any frame", expert.group.MALFORMED,
                            expert.severity.WARN),
    short = ProtoExpert.new("zavurudiv.short", "Payload too short", expert.group.MALFORMED,
                            expert.severity.WARN),
    unanswered = ProtoExpert.new("zavurudiv.unanswered", "Request with no answer",
                                 expert.group.SEQUENCE, expert.severity.WARN),
    unrequested = ProtoExpert.new("zavurudiv.unrequested", "Answer with no request",
                                  expert.group.SEQUENCE, expert.severity.WARN),
    failed = ProtoExpert.new("zavurudiv.status.failed", "Command failed",
                             expert.group.RESPONSE_CODE, expert.severity.NOTE),
}
proto.experts = {
    e.checksum, e.tag, e.length, e.cut, e.noise, e.short, e.unanswered, e.unrequested, e.failed,
}

-- Worked out on the first pass, in file order, and read on every later one.
local open_requests -- code -> stack of {number, time} of requests still unanswered
local links         -- frame number -> {request = n} or {response = n}, with time
local records       -- frame number of a sector write -> its record number
local records_sent  -- sector writes since the last erase

local function forget()
    open_requests, links, records, records_sent = {}, {}, {}, 0
end
forget()
proto.init = forget

local function command_name(code)
    return COMMANDS[code] or string.format("0x%04X", code)
end

local function checksum_of(tvb, offset, length)
    local bytes = tvb:bytes(offset, length)
    local sum = 0
    for i = 0, length - 1 do
        sum = sum + bytes:get_index(i)
    end
    return (256 - sum % 256) % 256
end

local function to_nstime(seconds)
    local micros = math.floor(seconds * 1e6 + 0.5)
    return NSTime.new(math.floor(micros / 1e6), (micros % 1e6) * 1000)
end

local function add_words(tree, range)
    for i = 0, math.floor(range:len() / 4) - 1 do
        local word = range(i * 4, 4)
        tree:add_le(f.word, word):prepend_text(string.format("[%d] ", i))
    end
end

-- The first pass links each good answer to the latest unanswered request of its code
-- that came before it: a retry after a lost answer gets the answer, the lost one none.
local function link(pinfo, is_request, code)
    local stack = open_requests[code]
    if is_request then
        if not stack then
            stack = {}
            open_requests[code] = stack
        end
        stack[#stack + 1] = { number = pinfo.number, time = pinfo.abs_ts }
        return
    end
    local request = stack and table.remove(stack)
    if not request then
        links[pinfo.number] = { orphan = true }
        return
    end
    local delta = pinfo.abs_ts - request.time
    links[pinfo.number] = { request = request.number, time = delta }
    links[request.number] = { response = pinfo.number, time = delta }
end

local function dissect_request_data(tree, data, code, record)
    if code == SECTOR_WRITE and data:len() >= 4 then
        tree:add(f.addr, data(0, 4))
        local where = string.format(" at 0x%08X", data(0, 4):uint())
        if record then
            tree:add(f.record, record):set_generated()
            where = string.format(" record %d%s", record, where)
        end
        if data:len() > 4 then
            tree:add(f.sector, data(4))
        end
        return string.format("%s, %d bytes", where, data:len() - 4)
    end
    tree:add(f.data, data)
    if WORD_REQUESTS[code] then
        add_words(tree, data)
    elseif code == 256 and data:len() == 4 then
        tree:add_le(f.duty, data)
    end
    return string.format(", %d bytes", data:len())
end

local function dissect_answer_data(tree, data, code)
    tree:add(f.data, data)
    if WORD_ANSWERS[code] then
        add_words(tree, data)
    elseif code == 176 then
        tree:add(f.text, data)
    elseif code == 187 then
        tree:add(f.mode, data(0, 1))
        if data:len() >= 2 then
            tree:add(f.mode_byte1, data(1, 1))
        end
    elseif code == 181 and data:len() >= 2 then
        tree:add(f.app_valid, data(0, 1))
        if data:len() >= 3 then
            tree:add(f.min_version, data(1, 2))
        end
    elseif TEXT_ANSWERS[code] and data:len() >= 2 then
        local length = math.min(data(0, 2):uint(), data:len() - 2)
        if length > 0 then
            tree:add(f.text, data(2, length))
        end
    end
end

-- Bytes that formed no frame: noise, a bad length, the head of a cut frame.
local function dissect_invalid(wire, tree, pinfo)
    local n = wire:len()
    tree:add(f.invalid, wire)
    if wire(0, 1):uint() ~= FRAME_START then
        tree:add_proto_expert_info(e.noise, string.format("%d bytes outside any frame", n))
        return string.format("noise, %d bytes", n)
    end
    tree:add(f.start, wire(0, 1))
    if n < 3 then
        tree:add_proto_expert_info(e.cut, string.format("Cut frame: %d bytes, no length", n))
        return string.format("cut frame, %d bytes", n)
    end
    local length = wire(1, 2):uint()
    local item = tree:add(f.length, wire(1, 2))
    if length == 0 or length > MAX_LENGTH then
        item:add_proto_expert_info(e.length,
            string.format("Bad length %d (1 to %d): the receiver drops these 3 bytes", length,
                          MAX_LENGTH))
        return string.format("bad length %d", length)
    end
    tree:add_proto_expert_info(e.cut,
        string.format("Cut frame: %d of %d bytes", n, length + 4))
    return string.format("cut frame, %d of %d bytes", n, length + 4)
end

-- The first pass, in file order: record numbers and the request/answer links.
local function remember(pinfo, is_request, code)
    if is_request and code == ERASE then
        records_sent = 0
    elseif is_request and code == SECTOR_WRITE then
        records_sent = records_sent + 1
        records[pinfo.number] = records_sent
    end
    link(pinfo, is_request, code)
end

-- Returns whether the frame takes part in an exchange (a receiver drops a frame whose
-- checksum or tag is wrong, and an answer needs its status), the Info text and the
-- problems found.
local function dissect_frame(wire, tree, pinfo, is_request)
    local n = wire:len()
    local length = wire(1, 2):uint()
    local tag = wire(3, 1):uint()
    local checksum = wire(n - 1, 1):uint()
    local expected = checksum_of(wire, 0, n - 1)
    local payload = length > 1 and wire(4, length - 1) or nil
    local payload_length = payload and payload:len() or 0
    local code = payload_length >= 2 and payload(0, 2):uint() or nil
    local complete = payload_length >= (is_request and 2 or 3)
    local exchanged = tag == FRAME_TAG and checksum == expected and complete
    if exchanged and not pinfo.visited then
        remember(pinfo, is_request, code)
    end

    local problems = {}
    tree:add(f.start, wire(0, 1))
    tree:add(f.length, wire(1, 2))
    local tag_item = tree:add(f.tag, wire(3, 1))
    if tag ~= FRAME_TAG then
        tag_item:add_proto_expert_info(e.tag, string.format("Bad tag 0x%02x, should be 0x%02x",
                                                            tag, FRAME_TAG))
        problems[#problems + 1] = "bad tag"
    end
    if not complete then
        tree:add_proto_expert_info(e.short, string.format("Payload of %d bytes, too short for %s",
            payload_length, is_request and "a command code" or "a code and a status"))
        problems[#problems + 1] = "short"
    end

    local info = is_request and "request" or "answer"
    if code then
        tree:add(f.code, payload(0, 2))
        info = command_name(code)
    end
    if is_request and payload_length > 2 then
        info = info .. dissect_request_data(tree, payload(2), code, records[pinfo.number])
    elseif not is_request and payload_length >= 3 then
        local status = payload(2, 1):uint()
        local status_item = tree:add(f.status, payload(2, 1))
        if status ~= 0 then
            status_item:add_proto_expert_info(e.failed, string.format("Status %d (%s)", status,
                                              STATUSES[status] or "failed"))
        end
        if payload_length > 3 then
            dissect_answer_data(tree, payload(3), code)
        end
        info = string.format("%s → status %d, %d bytes", info, status, payload_length - 3)
    end

    local checksum_item = tree:add(f.checksum, wire(n - 1, 1))
    tree:add(f.checksum_status, wire(n - 1, 1), checksum == expected and "good" or "bad")
        :set_generated()
    if checksum ~= expected then
        checksum_item:add_proto_expert_info(e.checksum,
            string.format("Bad checksum 0x%02x, should be 0x%02x", checksum, expected))
        problems[#problems + 1] = "bad checksum"
    end
    return exchanged, info, problems
end

local function add_links(tree, pinfo, is_request, info, problems)
    local found = links[pinfo.number]
    if is_request then
        if found and found.response then
            tree:add(f.response_in, found.response):set_generated()
        elseif pinfo.visited then
            tree:add_proto_expert_info(e.unanswered, "Request with no answer")
            problems[#problems + 1] = "no answer"
        end
        return info
    end
    if found and found.request then
        tree:add(f.request_in, found.request):set_generated()
        tree:add(f.time, to_nstime(found.time)):set_generated()
        return string.format("%s (%.1f ms)", info, found.time * 1000)
    end
    tree:add_proto_expert_info(e.unrequested, "Answer with no request")
    problems[#problems + 1] = "no request"
    return info
end

function proto.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "ZAVURUDIV"
    local root = tree:add(proto, tvb())
    if tvb:len() < 2 then
        root:add_proto_expert_info(e.cut, "Empty packet")
        return tvb:len()
    end
    local direction = tvb(0, 1):uint()
    local is_request = direction == 0
    root:add(f.dir, tvb(0, 1))
    pinfo.p2p_dir = is_request and P2P_DIR_SENT or P2P_DIR_RECV
    pinfo.cols.src = is_request and "host" or "device"
    pinfo.cols.dst = is_request and "device" or "host"

    local wire = tvb(1)
    local n = wire:len()
    local length = n >= 3 and wire(1, 2):uint() or -1
    local is_frame = wire(0, 1):uint() == FRAME_START and length >= 1 and length <= MAX_LENGTH
                     and n == length + 4
    local info
    if is_frame then
        local exchanged, text, problems = dissect_frame(wire, root, pinfo, is_request)
        info = text
        if exchanged then
            info = add_links(root, pinfo, is_request, info, problems)
        end
        if #problems > 0 then
            info = info .. " [" .. table.concat(problems, ", ") .. "]"
        end
    else
        info = dissect_invalid(wire, root, pinfo)
    end
    root:append_text(", " .. info)
    pinfo.cols.info = info
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, proto)
