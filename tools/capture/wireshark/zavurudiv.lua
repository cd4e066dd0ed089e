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

local DIRECTIONS = { [0] = "host to device", [1] = "device to host", [2] = "library note" }
local NOTE = 2
local interface_id = Field.new("frame.interface_id")

-- BEGIN COMMANDS (generated from tools/capture/CommandTable.h: target capture_lua)
-- The library's names (without CMD_) and its time-out of each command in ms; 0: the
-- host's, through the test command.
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
local TIMEOUTS = {
    [63] = 0,
    [176] = 100,
    [177] = 1000,
    [181] = 200,
    [183] = 8000,
    [184] = 100,
    [185] = 100,
    [187] = 100,
    [189] = 0,
    [192] = 200,
    [193] = 200,
    [199] = 0,
    [200] = 0,
    [202] = 0,
    [256] = 100,
    [257] = 100,
    [258] = 100,
    [259] = 100,
    [261] = 100,
    [262] = 100,
}
local ANSWER_HORIZON = 10
local HOST_TIMEOUT_HORIZON = 75
-- END COMMANDS

local STATUSES = { [0] = "OK", [1] = "bad data", [0x7F] = "not in this mode" }
local MODES = { [0] = "bootloader", [1] = "application" }

-- Payloads of 32-bit little-endian words: the answers of the reads, the requests of
-- the writes.
local WORD_ANSWERS = { [257] = true, [258] = true, [261] = true }
local WORD_REQUESTS = { [259] = true, [262] = true }
local TEXT_ANSWERS = { [200] = true, [202] = true }
local INFO_WORDS = 4 -- words shown in the Info column
local INFO_TEXT = 32 -- characters of a text shown there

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
    text_length = ProtoField.uint16("zavurudiv.text_length", "Text length", base.DEC),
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
    timeout = ProtoField.uint16("zavurudiv.timeout", "Time-out (ms)"),
    late = ProtoField.bool("zavurudiv.late", "After the time-out"),
    echo_of = ProtoField.framenum("zavurudiv.echo_of", "Echo of", base.NONE, frametype.NONE),
    failed = ProtoField.string("zavurudiv.failed", "Call failed"),
    extra = ProtoField.bytes("zavurudiv.extra", "Bytes after the frame"),
    invalid = ProtoField.bytes("zavurudiv.invalid", "Bytes in no frame"),
    note = ProtoField.string("zavurudiv.note", "Library note"),
}
proto.fields = {
    f.dir, f.start, f.length, f.tag, f.code, f.status, f.data, f.word, f.duty, f.addr,
    f.record, f.sector, f.text_length, f.text, f.app_valid, f.min_version, f.mode,
    f.mode_byte1, f.checksum, f.checksum_status, f.request_in, f.response_in, f.time,
    f.timeout, f.late, f.echo_of, f.failed, f.extra, f.invalid, f.note,
}

local function warn(name, text, group)
    return ProtoExpert.new(name, text, group or expert.group.MALFORMED, expert.severity.WARN)
end

local e = {
    checksum = warn("zavurudiv.checksum.bad", "Bad checksum", expert.group.CHECKSUM),
    tag = warn("zavurudiv.tag.bad", "Bad tag"),
    length = warn("zavurudiv.length.bad", "Bad length"),
    cut = warn("zavurudiv.cut", "Cut frame"),
    noise = warn("zavurudiv.noise", "Bytes outside any frame"),
    short = warn("zavurudiv.short", "Payload too short"),
    direction = warn("zavurudiv.dir.bad", "Bad direction"),
    empty = warn("zavurudiv.empty", "Empty packet"),
    extra = warn("zavurudiv.extra", "Bytes after the frame"),
    text_length = warn("zavurudiv.text_length.bad", "Text length beyond the answer"),
    unanswered = warn("zavurudiv.unanswered", "Request with no answer", expert.group.SEQUENCE),
    unrequested = warn("zavurudiv.unrequested", "Answer with no request", expert.group.SEQUENCE),
    late = warn("zavurudiv.late", "Answer after the time-out", expert.group.SEQUENCE),
    backwards = warn("zavurudiv.backwards", "Answer stamped before its request",
                     expert.group.SEQUENCE),
    echo = ProtoExpert.new("zavurudiv.echo", "Echo of the request", expert.group.SEQUENCE,
                           expert.severity.NOTE),
    failed = ProtoExpert.new("zavurudiv.status.failed", "Command failed",
                             expert.group.RESPONSE_CODE, expert.severity.NOTE),
    lost = warn("zavurudiv.port_lost", "Port lost", expert.group.SEQUENCE),
}
proto.experts = {
    e.checksum, e.tag, e.length, e.cut, e.noise, e.short, e.direction, e.empty, e.extra,
    e.text_length, e.unanswered, e.unrequested, e.late, e.backwards, e.echo,
    e.failed, e.lost,
}

-- Worked out on the first pass, in file order, and read on every later one; per line
-- (interface) where the tables say so.
local open_requests -- "line:code" -> stack of {number, time} of requests still unanswered
local links         -- frame number -> {request = n} or {response = n}, with time and late
local records       -- frame number of a sector write -> its record number
local records_sent  -- line -> sector writes since the last erase
local echoes        -- frame number of an echo -> its request's
local last_request  -- line -> {number, bytes} of the latest request frame, until a device frame
local sent          -- frame number of a request that takes part in linking -> its code

local function forget()
    open_requests, links, records, records_sent, echoes, last_request, sent =
        {}, {}, {}, {}, {}, {}, {}
end

-- Each port of a library capture (a pcapng interface) is a line of its own.
local function line_of()
    local id = interface_id()
    return id and id.value or 0
end
forget()
proto.init = forget

local function command_name(code)
    return COMMANDS[code] or string.format("0x%04X", code)
end

local function status_text(status)
    local name = STATUSES[status]
    return name and string.format("status %d (%s)", status, name) or
           string.format("status %d", status)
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

-- Adds the words to the tree (decimal, with the hex) and returns them for Info.
local function add_words(tree, range)
    local shown = {}
    local count = math.floor(range:len() / 4)
    for i = 0, count - 1 do
        local word = range(i * 4, 4)
        tree:add_le(f.word, word):prepend_text(string.format("[%d] ", i))
            :append_text(string.format(" (0x%08X)", word:le_uint()))
        if i < INFO_WORDS then
            shown[#shown + 1] = string.format("0x%08X", word:le_uint())
        end
    end
    if count > INFO_WORDS then
        shown[#shown + 1] = "…"
    end
    return string.format(" %s", table.concat(shown, " "))
end

local function quoted(range)
    local text = range:string()
    if #text > INFO_TEXT then
        text = text:sub(1, INFO_TEXT) .. "…"
    end
    return string.format(" \"%s\"", text)
end

-- How long after its request an answer may still come: its time-out and the horizon.
local function horizon(code)
    local timeout = TIMEOUTS[code] or 0
    return timeout > 0 and timeout / 1000 + ANSWER_HORIZON or HOST_TIMEOUT_HORIZON
end

-- The first pass links each good answer to the latest unanswered request of its code
-- that came before it, while that one may still be answered: a retry after a lost answer
-- gets the answer, the lost one none. An answer after the code's time-out is late: the
-- host's call had already failed.
local function link(pinfo, is_request, code, status)
    local key = line_of() .. ":" .. code
    local stack = open_requests[key]
    if is_request then
        if not stack then
            stack = {}
            open_requests[key] = stack
        end
        stack[#stack + 1] = { number = pinfo.number, time = pinfo.abs_ts }
        sent[pinfo.number] = code
        return
    end
    local request = stack and stack[#stack]
    if request and pinfo.abs_ts - request.time > horizon(code) then
        open_requests[key] = {}
        request = nil
    end
    if not request then
        links[pinfo.number] = { orphan = true }
        return
    end
    table.remove(stack)
    local delta = pinfo.abs_ts - request.time
    local backwards = delta < 0
    if backwards then
        delta = 0
    end
    local timeout = TIMEOUTS[code] or 0
    local late = timeout > 0 and delta * 1000 > timeout
    links[pinfo.number] = { request = request.number, time = delta, late = late,
                            backwards = backwards, timeout = timeout, code = code }
    links[request.number] = { response = pinfo.number, time = delta, late = late, status = status }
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
        return add_words(tree, data)
    elseif code == 256 and data:len() == 4 then
        tree:add_le(f.duty, data)
        return string.format(" duty %d", data:le_int())
    end
    return string.format(", %d bytes", data:len())
end

-- The answer's values for Info ("" when it shows none).
local function dissect_answer_data(tree, data, code)
    tree:add(f.data, data)
    if WORD_ANSWERS[code] then
        return "," .. add_words(tree, data)
    elseif code == 176 then
        tree:add(f.text, data)
        return "," .. quoted(data)
    elseif code == 187 then
        local mode = data(0, 1):uint()
        tree:add(f.mode, data(0, 1))
        if data:len() >= 2 then
            tree:add(f.mode_byte1, data(1, 1))
        end
        return ", " .. (MODES[mode] or string.format("mode %d", mode))
    elseif code == 181 and data:len() >= 2 then
        tree:add(f.app_valid, data(0, 1))
        local text = string.format(", app valid %d", data(0, 1):uint())
        if data:len() >= 3 then
            tree:add(f.min_version, data(1, 2))
            text = text .. string.format(", min version 0x%04X", data(1, 2):uint())
        end
        return text
    elseif TEXT_ANSWERS[code] and data:len() >= 2 then
        local said = data(0, 2):uint()
        local item = tree:add(f.text_length, data(0, 2))
        local length = math.min(said, data:len() - 2)
        local problem
        if said > length then
            item:add_proto_expert_info(e.text_length, string.format(
                "Text length %d, but only %d bytes follow", said, length))
            problem = string.format("text length %d, %d bytes follow", said, length)
        end
        if length > 0 then
            tree:add(f.text, data(2, length))
            return "," .. quoted(data(2, length)), problem
        end
        return "", problem
    end
    return ""
end

-- Bytes that formed no frame: noise, a bad length, the head of a cut frame.
local function dissect_invalid(wire, tree)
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

-- The first pass, in file order: echoes, record numbers and the request/answer links.
-- Returns whether the frame is an echo.
local function remember(pinfo, wire, is_request, exchanged, code, data_length, status)
    local bytes = wire:bytes():tohex()
    local line = line_of()
    if is_request then
        last_request[line] = { number = pinfo.number, bytes = bytes }
    else
        local request = last_request[line]
        last_request[line] = nil
        if request and request.bytes == bytes then
            echoes[pinfo.number] = request.number
            return
        end
    end
    if not exchanged then
        return
    end
    if is_request and code == ERASE then
        records_sent[line] = 0
    elseif is_request and code == SECTOR_WRITE and data_length >= 4 then
        records_sent[line] = (records_sent[line] or 0) + 1
        records[pinfo.number] = records_sent[line]
    end
    link(pinfo, is_request, code, status)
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
    if not pinfo.visited then
        local status = not is_request and payload_length >= 3 and payload(2, 1):uint() or nil
        remember(pinfo, wire, is_request, exchanged, code, payload_length - 2, status)
    end
    local echo = echoes[pinfo.number]
    if echo then
        exchanged = false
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
    if not complete and not echo then
        tree:add_proto_expert_info(e.short, string.format("Payload of %d bytes, too short for %s",
            payload_length, is_request and "a command code" or "a code and a status"))
        problems[#problems + 1] = "short"
    end

    local info = is_request and "request" or "answer"
    if code then
        tree:add(f.code, payload(0, 2))
        info = command_name(code)
        if is_request and TIMEOUTS[code] and TIMEOUTS[code] > 0 then
            tree:add(f.timeout, TIMEOUTS[code]):set_generated()
        end
    end
    if echo then
        tree:add(f.echo_of, echo):set_generated()
        tree:add_proto_expert_info(e.echo, string.format("Echo of the request in frame %d: "
            .. "the line handed it back; the host drops it", echo))
        info = info .. " echo"
    elseif is_request and payload_length > 2 then
        info = info .. dissect_request_data(tree, payload(2), code, records[pinfo.number])
    elseif not is_request and payload_length >= 3 then
        local status = payload(2, 1):uint()
        local status_item = tree:add(f.status, payload(2, 1))
        if status ~= 0 then
            status_item:add_proto_expert_info(e.failed, string.format("Status %d (%s)", status,
                                              STATUSES[status] or "failed"))
        end
        local values, problem = "", nil
        if payload_length > 3 then
            values, problem = dissect_answer_data(tree, payload(3), code)
        end
        problems[#problems + 1] = problem
        info = string.format("%s → %s, %d bytes%s", info, status_text(status),
                             payload_length - 3, values)
    end

    local checksum_item = tree:add(f.checksum, wire(n - 1, 1))
    tree:add(f.checksum_status, wire(n - 1, 1), checksum == expected and "Good" or "Bad")
        :set_generated()
    if checksum ~= expected then
        checksum_item:add_proto_expert_info(e.checksum,
            string.format("Bad checksum 0x%02x, should be 0x%02x", checksum, expected))
        problems[#problems + 1] = "bad checksum"
    end
    return exchanged, info, problems
end

-- What the host's call of a request came to, once the whole file is known.
local function add_request_links(tree, pinfo, exchanged, problems)
    local found = links[pinfo.number]
    local failure
    if found and found.response then
        tree:add(f.response_in, found.response):set_generated()
        if found.late then
            tree:add(f.late, true):set_generated()
            problems[#problems + 1] = "answer after the time-out"
            failure = "answer after the time-out"
        elseif found.status ~= 0 then
            failure = string.format("status %d", found.status)
        end
    elseif pinfo.visited then
        if exchanged then
            tree:add_proto_expert_info(e.unanswered, "Request with no answer")
            problems[#problems + 1] = "no answer"
        end
        failure = exchanged and "no answer" or "the device drops this frame"
    end
    return failure
end

local function add_links(tree, pinfo, is_request, exchanged, info, problems)
    if is_request then
        local failure = add_request_links(tree, pinfo, exchanged, problems)
        if failure then
            tree:add(f.failed, failure):set_generated()
        end
        return info
    end
    if not exchanged then
        return info
    end
    local found = links[pinfo.number]
    if found and found.request then
        tree:add(f.request_in, found.request):set_generated()
        tree:add(f.time, to_nstime(found.time)):set_generated()
        if found.backwards then
            tree:add_proto_expert_info(e.backwards, "Answer stamped before its request")
            problems[#problems + 1] = "answer before its request"
        end
        if found.late then
            tree:add(f.late, true):set_generated()
            tree:add_proto_expert_info(e.late, string.format(
                "Answer after the command's time-out of %d ms: the host's call had failed",
                found.timeout))
            problems[#problems + 1] = "after the time-out"
        end
        return string.format("%s (%.1f ms)", info, found.time * 1000)
    end
    tree:add_proto_expert_info(e.unrequested, "Answer with no request")
    problems[#problems + 1] = "no request"
    return info
end

-- The packet's direction, or nil after flagging what is wrong with it.
local function direction_of(tvb, root)
    if tvb:len() < 1 then
        root:add_proto_expert_info(e.empty, "Empty packet: no direction byte")
        return nil, "empty packet"
    end
    local direction = tvb(0, 1):uint()
    local item = root:add(f.dir, tvb(0, 1))
    if direction == NOTE then
        return nil, nil
    end
    if direction > 1 then
        item:add_proto_expert_info(e.direction, string.format(
            "Bad direction 0x%02x (0 host to device, 1 device to host)", direction))
        if tvb:len() > 1 then
            root:add(f.invalid, tvb(1))
        end
        return nil, string.format("bad direction 0x%02x", direction)
    end
    return direction == 0
end

function proto.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "ZAVURUDIV"
    local root = tree:add(proto, tvb())
    local is_request, bad = direction_of(tvb, root)
    if is_request == nil and bad == nil then
        -- What the library decided (a capture from inside it): the text.
        local text = tvb:len() > 1 and tvb(1):string() or ""
        local item = root:add(f.note, tvb(1))
        if text:find("^port lost") then
            item:add_proto_expert_info(e.lost, "The library lost the port: " .. text)
        end
        pinfo.cols.src = "library"
        pinfo.cols.info = "library: " .. text
        root:append_text(", library: " .. text)
        return tvb:len()
    end
    if is_request == nil then
        root:append_text(", " .. bad)
        pinfo.cols.info = bad
        return tvb:len()
    end
    pinfo.p2p_dir = is_request and P2P_DIR_SENT or P2P_DIR_RECV
    pinfo.cols.src = is_request and "host" or "device"
    pinfo.cols.dst = is_request and "device" or "host"
    if tvb:len() < 2 then
        root:add_proto_expert_info(e.empty, "Empty packet: a direction and no bytes")
        root:append_text(", empty packet")
        pinfo.cols.info = "empty packet"
        return tvb:len()
    end

    local wire = tvb(1)
    local n = wire:len()
    local length = n >= 3 and wire(1, 2):uint() or -1
    local is_frame = wire(0, 1):uint() == FRAME_START and length >= 1 and length <= MAX_LENGTH
                     and n >= length + 4
    local info
    if is_frame then
        local exchanged, text, problems = dissect_frame(wire(0, length + 4), root, pinfo,
                                                        is_request)
        if n > length + 4 then
            root:add(f.extra, wire(length + 4)):add_proto_expert_info(e.extra, string.format(
                "%d bytes after the frame in its packet", n - length - 4))
            problems[#problems + 1] = string.format("%d bytes after the frame", n - length - 4)
        end
        info = add_links(root, pinfo, is_request, exchanged, text, problems)
        if #problems > 0 then
            info = info .. " [" .. table.concat(problems, ", ") .. "]"
        end
    else
        info = dissect_invalid(wire, root)
    end
    root:append_text(", " .. info)
    pinfo.cols.info = info
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, proto)

-- Response times per command: the same table under Statistics in Wireshark and, with
-- -z zavurudiv,rtt, at the end of a tshark run. It counts the frames a tap sees, so a
-- display filter given with it narrows it.
local RTT_STAT = "zavurudiv,rtt"

local function rtt_table(rows)
    local codes = {}
    for code in pairs(rows) do
        codes[#codes + 1] = code
    end
    table.sort(codes)
    local out = { "Zavurudiv response times (ms)",
                  string.format("%-22s %8s %8s %6s %9s %9s %9s %9s %8s", "command", "requests",
                                "answers", "late", "min", "median", "mean", "max",
                                "no answer") }
    for _, code in ipairs(codes) do
        local row = rows[code]
        local times = row.times
        table.sort(times)
        local median, mean, sum = "-", "-", 0
        local n = #times
        for _, t in ipairs(times) do
            sum = sum + t
        end
        if n > 0 then
            local middle = n % 2 == 1 and times[(n + 1) / 2]
                           or (times[n / 2] + times[n / 2 + 1]) / 2
            median, mean = string.format("%.3f", middle), string.format("%.3f", sum / n)
        end
        out[#out + 1] = string.format("%-22s %8d %8d %6d %9s %9s %9s %9s %8d",
            command_name(code), row.requests, n, row.late,
            n > 0 and string.format("%.3f", times[1]) or "-", median, mean,
            n > 0 and string.format("%.3f", times[n]) or "-", row.requests - row.answered)
    end
    return table.concat(out, "\n") .. "\n"
end

-- A tap that gathers the table; `show` gets its text whenever it is drawn.
local function rtt_tap(filter, show)
    local rows = {}
    local tap = Listener.new("frame", filter)
    local function row(code)
        rows[code] = rows[code] or { requests = 0, answered = 0, late = 0, times = {} }
        return rows[code]
    end
    function tap.packet(pinfo)
        local code = sent[pinfo.number]
        if code then
            row(code).requests = row(code).requests + 1
            return
        end
        local found = links[pinfo.number]
        if found and found.request and sent[found.request] then
            local r = row(found.code)
            r.answered = r.answered + 1
            r.times[#r.times + 1] = found.time * 1000
            if found.late then
                r.late = r.late + 1
            end
        end
    end
    function tap.draw()
        show(rtt_table(rows))
    end
    function tap.reset()
        rows = {}
    end
    return tap
end

register_stat_cmd_arg(RTT_STAT, function(argument)
    local filter = argument:match("^" .. RTT_STAT .. ",(.+)$")
    rtt_tap(filter, io.write)
end)

if gui_enabled() then
    register_menu("Zavurudiv/Response times", function()
        local window = TextWindow.new("Zavurudiv response times")
        local tap = rtt_tap(nil, function(text) window:set(text) end)
        window:set_atclose(function() tap:remove() end)
        retap_packets()
    end, MENU_STAT_UNSORTED)
end
