#pragma once

#include <cstdint>

namespace zvcapture {

// The library's command set as the decoders need it: code, name (the library's, without
// CMD_) and the time-out the library waits for the answer, in milliseconds; 0 where the
// host chooses it (the codes only the test command sends). zvtool trace reads this table,
// the dissector's copy is generated from it (gen_commands), and a test holds the names
// equal to the library's.
#define ZVCAPTURE_COMMANDS(X)                                                                      \
    X(63, CODE_63, 0)                                                                              \
    X(176, GET_DEVICE_INFO, 100)                                                                   \
    X(177, BL_SEND_FLASH, 1000)                                                                    \
    X(181, BL_VALIDATE, 200)                                                                       \
    X(183, BL_ERASE, 8000)                                                                         \
    X(184, BL_RUN_APP, 100)                                                                        \
    X(185, BL_ENTER, 100)                                                                          \
    X(187, QUERY_MODE, 100)                                                                        \
    X(189, CODE_189, 0)                                                                            \
    X(192, READ_CALIBRATION, 200)                                                                  \
    X(193, WRITE_CALIBRATION, 200)                                                                 \
    X(199, CODE_199, 0)                                                                            \
    X(200, GET_TEXT_A, 0)                                                                          \
    X(202, GET_TEXT_B, 0)                                                                          \
    X(256, SET_DUTY_CYCLE, 100)                                                                    \
    X(257, GET_STATUS, 100)                                                                        \
    X(258, GET_CONTROL, 100)                                                                       \
    X(259, SET_CONTROL, 100)                                                                       \
    X(261, GET_CURR_LIM_CONFIG, 100)                                                               \
    X(262, SET_CURR_LIM_CONFIG, 100)

struct CommandInfo {
    uint16_t code;
    const char* name;
    uint16_t timeoutMs;
};

#define ZVCAPTURE_COMMAND_INFO(code, name, timeout) {code, #name, timeout},
inline constexpr CommandInfo kCommands[] = {ZVCAPTURE_COMMANDS(ZVCAPTURE_COMMAND_INFO)};
#undef ZVCAPTURE_COMMAND_INFO

// Null for a code outside the set.
inline const CommandInfo* FindCommand(uint16_t code) {
    for (const CommandInfo& command : kCommands) {
        if (command.code == code) {
            return &command;
        }
    }
    return nullptr;
}

// An answer this long after its request's time-out (or, with the host's time-out, after
// the request) answers nothing: the request is over. Both decoders apply it, and it keeps
// zvtool trace's memory bounded.
constexpr uint64_t kAnswerHorizonMicros = 10'000'000;
constexpr uint64_t kHostTimeoutHorizonMicros = 75'000'000;

} // namespace zvcapture
