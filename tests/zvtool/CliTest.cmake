# Runs zvtool as a user would and checks exit codes and output. No device is needed:
# every case here must be settled before a port is opened.
include(${COMMAND_FILE})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(failures 0)

# expect(EXIT STATUS OUTPUT REGEX ARGS...): runs zvtool with ARGS in WORK_DIR.
function(expect status regex)
  execute_process(COMMAND ${ZVTOOL_COMMAND} ${ARGN}
                  WORKING_DIRECTORY ${WORK_DIR}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  if(NOT result STREQUAL status OR NOT all MATCHES "${regex}")
    message(SEND_ERROR "zvtool ${ARGN}: exit ${result} (expected ${status}), "
                       "output does not match '${regex}':\n${all}")
  endif()
endfunction()

# 3000 bytes of input: one full record and one padded with --fill.
string(REPEAT "0123456789abcdef" 187 text)
string(APPEND text "01234567")
file(WRITE ${WORK_DIR}/app.bin "${text}")

expect(0 "app.dwx: 3096 bytes, version 0x0102, product 10, 2 records at 0x08000000-0x08000BFF"
       image pack --base 0x08000000 --version 0x0102 app.bin app.dwx)
expect(0 "version: +0x0102.*records: +2.*address range: 0x08000000-0x08000BFF.*verdict: +accepted"
       image info app.dwx)

# The library would reject a text file at its first byte.
expect(1 "rejected with -200 ZOBA_DI_ImageBadHeader: bad header marker 0x30" image info app.bin)
expect(0 "wrong.dwx: 3096 bytes, version 0x0001, product 11, 2 records at 0x00000000-0x00000BFF.*accepts only product 10"
       image pack --base 0 --version 1 --product 11 app.bin wrong.dwx)
expect(1 "rejected with -202 ZOBA_DI_ImageWrongProduct: wrong product 11" image info wrong.dwx)
expect(3 "cannot read missing.dwx" image info missing.dwx)

# Inputs of the wrong shape are refused before any port is opened: COM99 exists nowhere.
expect(2 "holds 3000 bytes; a calibration sector is exactly 1536 bytes"
       --port 99 calib write app.bin)
expect(2 "--port N" status)
expect(2 "word '12x' is not a 32-bit number" --port 99 control set 1 12x)
expect(2 "--version '0x10000' is not a number from 0 to 65535"
       image pack --base 0 --version 0x10000 app.bin big.dwx)
expect(1 "cannot open the device on COM99( \\(/dev/ttyS98\\))?: -1 ZOBA_DI_PortOpenFailed \\(no such (device file|port)\\)" --port 99 status)

expect(0 "upgrade.*image" --help)
expect(0 "--timeout" test --help)
expect(2 "unknown subcommand no-such-command" no-such-command)
expect(2 "unknown subcommand fetch of control" control fetch)
expect(2 "--port-offset" --port-offset 3 ports)
expect(2 "--port '3,,4' has an empty item" --port 3,,4 status)
expect(2 "--port range '9-7' runs backwards" --port 9-7 status)
expect(2 "--port names COM98.* twice" --port 98,97-98 status)

# JSON: one object per port, also for a port that is not there.
expect(1 "^{\"port\":99,\"result\":-1,\"name\":\"ZOBA_DI_PortOpenFailed\",\"text\":\"cannot open"
       --json --port 99 status)
expect(1 "\"file\":\"app.bin\",\"result\":-200.*\"name\":\"ZOBA_DI_ImageBadHeader\"" --json image info app.bin)
expect(0 "^{\"result\":0,\"version\":\"1\\.0\\.0\\.14\"" --json version)

# More words than a read gives back cannot be verified: refused, or sent unverified with
# a warning.
string(REPEAT "1;" 128 words)
expect(2 "129 words cannot be verified: `control get` reads back at most 128 \\(--no-verify"
       --port 99 control set ${words} 1)
expect(1 "warning: 129 words are sent, but `control get` reads back at most 128.*cannot open the device on COM99"
       --port 99 control set --no-verify ${words} 1)

# The image's hash, which a station compares with its release's.
file(SHA256 ${WORK_DIR}/app.dwx app_sha256)
expect(0 "sha256: +${app_sha256}" image info app.dwx)
expect(0 "\"sha256\":\"${app_sha256}\"" --json image info app.dwx)

# An image that must not be written is refused before any port is opened: COM99 exists
# nowhere, and every case ends before it would be tried.
string(REPEAT "0" 64 zeros)
expect(2 "--sha256 'abc' is not a SHA-256 \\(64 hex digits\\)" --port 99 upgrade --sha256 abc app.dwx)
expect(1 "image app.dwx has the SHA-256 ${app_sha256}, not ${zeros}: nothing sent"
       --port 99 upgrade --sha256 ${zeros} app.dwx)
expect(4 "image rejected, nothing sent: app.bin: bad header marker 0x30" --port 99 upgrade app.bin)
expect(4 "^{\"file\":\"app.bin\",\"result\":-200,\"name\":\"ZOBA_DI_ImageBadHeader\",\"text\":\"image rejected, nothing sent: [^\"]*\",\"sha256\":\"[0-9a-f]+\",\"version\":12594,\"ports\":\\[99,98\\]}\r?\n$"
       --json --port 99,98 upgrade app.bin)
expect(3 "^{\"file\":\"missing.dwx\",\"result\":null,\"text\":\"cannot read missing.dwx: [^\"]+\",\"ports\":\\[99\\]}\r?\n$"
       --json --port 99 upgrade missing.dwx)
expect(2 "--retries '101' is not a number from 0 to 100" --port 99 upgrade --retries 101 app.dwx)
expect(2 "--retry-delay '1.5s' is not a time from 0 to 600 s" --port 99 upgrade --retries 1 --retry-delay 1.5s app.dwx)
expect(2 "--retry-wait '0.0001' is not a time from 0 to 600 s" --port 99 upgrade --retry-wait 0.0001 app.dwx)
expect(2 "--wait-limit waits for nothing without --wait or --loop" --port 99 upgrade --wait-limit 5 app.dwx)
foreach(jobs 0 x2 65536)
  expect(2 "--jobs '${jobs}' is not a number from 1 to 65535" --port 99 upgrade --jobs ${jobs} app.dwx)
endforeach()

# What is not a regular file is refused before a byte is read or a port opened.
expect(3 "cannot read /dev/zero: not a regular file" image info /dev/zero)
expect(3 "cannot read /dev/zero: not a regular file" --port 99 upgrade /dev/zero)
# In JSON mode a failure that no report tells is an object too.
expect(3 "^{\"result\":null,\"exit_status\":3,\"text\":\"cannot append to the log [^\"]*: not a regular file\"}"
       --json --log ${WORK_DIR} --port 99 status)
expect(2 "^{\"result\":null,\"exit_status\":2,\"text\":\"--port range '9-7' runs backwards\"}"
       --json --port 9-7 status)
# A refused --sha256 is in the station log, as every refusal of the image is.
expect(2 "is not a SHA-256" --log refused.log --port 99 upgrade --sha256 abc app.dwx)
file(READ ${WORK_DIR}/refused.log logged)
if(NOT logged MATCHES "^{\"time\":\"[^\"]+\",\"run\":\"[0-9a-f]+\",\"command\":\"upgrade\",\"file\":\"app.dwx\",\"result\":null,\"text\":\"--sha256 'abc' is not a SHA-256")
  message(SEND_ERROR "the refused --sha256 is not logged:\n${logged}")
endif()

# An absolute path is a file, not an option, also where Windows programs take /x for one.
expect(0 "verdict: +accepted" image info ${WORK_DIR}/app.dwx)
expect(1 "image ${WORK_DIR}/app.dwx has the SHA-256 ${app_sha256}, not ${zeros}: nothing sent"
       --port 99 upgrade --sha256 ${zeros} ${WORK_DIR}/app.dwx)

# Adapters are chosen from what zvtool ports lists: a wrong choice is a usage error.
expect(2 "no adapter matches --port serial:ZV-NO-SUCH-1: zvtool ports lists" --port serial:ZV-NO-SUCH-1 status)
expect(2 "--port 'usb:0403' is not usb:VID:PID\\[:N\\]" --port usb:0403,3 status)

# The station log: refused at once when it cannot be written; else each report of each
# run appended, in text mode as well.
expect(3 "cannot append to the log no-such-dir/station.log" --log no-such-dir/station.log --port 99 status)
file(WRITE ${WORK_DIR}/station.log "kept\n")
expect(1 "cannot open the device on COM99" --log station.log --port 99 status)
expect(1 "" --log station.log --json --port 99 status)
file(STRINGS ${WORK_DIR}/station.log log_lines)
list(LENGTH log_lines log_count)
list(GET log_lines 1 second_line)
if(NOT log_count EQUAL 3 OR NOT second_line MATCHES
   "^{\"time\":\"[0-9]+-[0-9][0-9]-[0-9][0-9]T[0-9:]+\\.[0-9][0-9][0-9]Z\",\"run\":\"[0-9a-f]+\",\"command\":\"status\",\"port\":99,\"result\":-1,")
  message(SEND_ERROR "station.log after two runs:\n${log_lines}")
endif()

# Every command's help shows how to use it; the upgrade's names its JSON keys.
foreach(command version ports info mode status control "control get" "control set" currlim
        "currlim get" "currlim set" duty calib "calib read" "calib write" test upgrade image
        "image info" "image pack")
  separate_arguments(words UNIX_COMMAND "${command}")
  expect(0 "Examples?:\n  zvtool " ${words} --help)
endforeach()
expect(0 "--sha256 HEX.*--retries N.*--jobs N.*image_sha256,\n? ?image_version,\n? ?device_info" upgrade --help)
