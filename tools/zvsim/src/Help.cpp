/*
 * Holds the help texts for the simulator and its ctl client. The list of control commands is a
 * text of its own, which HelpFooter embeds between its startup and fault sections, so it is
 * written once. The functions return pointers to static storage that the caller must not free.
 * Many numbers in the texts are typed by hand although the code defines them elsewhere: the
 * default delay of 200 ms, for example, is kDefaultDelayMs in Faults.cpp. Changing a default, a
 * range, a key or the order of the random draws there means changing the words here as well.
 */
#include "Help.h"

#include "Commands.h"

#include <string>

namespace zvsim {

// The raw literal is returned as typed, blanks and line breaks included, and starts right after
// the opening bracket so that no blank line comes first. A closing bracket directly followed by a
// double quote would end it early. Listings finish with a line "end", and help is one of them, so
// no line of this text may be that word alone. The flood limit of 2044 data bytes follows from the
// frame limit: 2048 less one byte for the tag, two for the code and one for the status.
const char* ControlHelp() {
    return R"(Control commands (one per line; every command takes dev=K, default 0):
  help                        this list, then end
  info                        one line per device: dev= com= pty= link= mode= connected=, then end
  add [com=N] [link=PATH]     new device (com: next free; link: LINKDIR/comN if a link dir is set)
                              -> ok dev=K com=N pty=/dev/pts/X link=PATH|-
  remove                      unplug the device and forget it
  reset                       settings, state, flash and mode back to defaults, echo off, flood
                              stopped, faults cleared, pending answers discarded; the request
                              log is kept
  log-clear                   empty the request log (entry numbers keep counting)
  fault KIND [SELECTORS] [PARAMS]   -> ok id=N (see Faults)
  faults                      active faults: id= matched= KIND PARAMS, then end
  clear [ID]                  remove one fault, or all of the device -> ok cleared=N
  set KEY VALUE...            -> ok
    device-info HEX           answer of GET_DEVICE_INFO (176)
    status-words W...         answer of GET_STATUS (257), 32-bit words, blank or comma separated
    data CODE HEX             answer data of a code the firmware does not know ("-" = empty)
    answer CODE HEX|none      answer CODE (any code) with status 0 and exactly these data
                              bytes, without executing it; none: back to normal
    min-version V|none        VALIDATE (181) reports V after app_valid
    app-valid yes|no|auto     auto: valid while the flash holds a sector written since the last
                              erase, or the factory firmware (never erased)
    erase-ms N, sector-ms N   time ERASE (183) and each SEND_FLASH (177) take before answering
    mode-byte1 N              second byte of the QUERY_MODE (187) answer
    mode app|bl               switch without a command
    control W..., currlim W..., duty N, calibration HEX (1536 bytes)
    echo off|only|answer      send back every byte read, unchanged, one read at a time;
                              only: a loopback, nothing else happens (no frame, log, answer);
                              answer: then handled as usual, so answers follow their echo
  get KEY                     -> ok VALUE; keys as for set (get data CODE), words as 0x%08x,
                              hex as lowercase pairs ("-" for none), plus
    flash                     -> ok sectors=N factory=yes|no app-valid=0|1
    flood                     -> ok rate=HZ code=0x%04x len=L (rate=0 and defaults: no flood)
    counters                  -> ok frames=N bad-length=N bad-checksum=N bad-tag=N
                                 short-requests=N output-overflow=N output-pending=N
                                 flood-frames=N echoed-bytes=N
  log [since=N]               request log entries with n >= N as JSON lines, then end
  hangup [ms=M]               unplug now (reconnect after M ms if given); a flood ends
  reconnect                   plug in again (a new pty; the link follows) -> as add
  hangup-after N [ms=M]       answer N more requests, hang up on the next -> ok id=N
  flood rate=HZ [code=C] [len=L]
                              HZ unsolicited answer frames a second (0 stops; at most 100000):
                              code C (0x0999), status 0, L data bytes i mod 256 (16, <= 2044),
                              whole frames between the answers, until rate=0, reset, remove or
                              a hang-up; after a stall at most 1 s worth at once
  flash-list                  addr=0x%08x crc32=0x%08x per written sector, then end
  dump PATH                   write the flash as an image file (the verify format) -> ok sectors=N
  verify IMAGE_PATH           ok records=N extra=M [extra-addrs=A,...]
                              or err missing|mismatch addr=A records=N extra=M ...
                              (extra: sectors in flash the image does not have)
  quit                        stop the simulator (links removed)
Replies: one line "ok ..." or "err REASON"; listings end with a line "end" (or are one err line).
)";
}

// Joined on the first call and kept, because the command list sits in the middle and the result
// needs storage that outlasts the call. The explicit std::string is needed since two character
// pointers cannot be added. The random section lets a reader recompute the draws, so it must agree
// with RandomParams and Resolve: 150 + next%151 comes from kRandomDelayMin and kRandomDelaySpan,
// and 63487 is 65535 - 2048. The default kinds are numbered in the order of the table in
// Faults.cpp, so kinds[0] is drop and kinds[10] is stale.
const char* HelpFooter() {
    static const std::string footer = std::string(R"(
zvsim plays the devices at the far end of pseudo-terminals: each device answers request
frames as its application firmware or bootloader would, and faults can be injected per
command. Everything runs in one poll loop; delayed answers never hold up other devices.

Timing: without --baud the line is as fast as the pty. --baud N acts as a serial line at
N baud, 10 bits a byte: a request counts as received when its last byte would have
arrived, and answer bytes reach the pty no earlier than the line would carry them.
--device-delay adds a processing time to every answer (and, like erase-ms and sector-ms,
holds back the answers after it); --erase-ms and --sector-ms set those settings' defaults.

Startup output (stdout, one line each, flushed; also --info-file, rewritten on changes):
  device K com N pty /dev/pts/X link PATH|-
  control 127.0.0.1:PORT          (with --control)
  ready

)") + ControlHelp() + R"(
Faults (fault KIND [cmd=CODE] [count=N] [nth=K] [PARAMS] [dev=K]), per device:
  cmd=CODE   only requests with this code (decimal or 0x hex); default every request
  count=N    the next N matching requests; nth=K only the K-th (1-based) matching request;
             both: N requests from the K-th on; neither: until cleared. Then it is used up.
  Precedence: faults count every matching request; of those whose window holds the request,
  the one added first applies, the others are only counted (and may be used up by it).
  A later fault never overrides an earlier one, so add the specific fault first:
    fault status cmd=177 nth=3, then fault drop cmd=177:
                              the 3rd SEND_FLASH gets status 1, every other one is dropped
    fault drop cmd=177, then fault status cmd=177 nth=3:
                              every SEND_FLASH is dropped, the 3rd too (the status fault
                              counts it and is used up)
  drop                        no answer (the request is lost: no effect on the device)
  delay [ms=M]                answer M ms late (default 200); later answers are not held up
  status [value=V]            status V (default 1), no data; the command has no effect
  wrong-code [code=C]         echo C (default request code + 1, wrapping at 16 bits)
  short [len=L]               answer payload of L bytes (0..2, default 2: just the code)
  bad-checksum                good answer, checksum + 1
  bad-tag                     good answer with tag 0xBC and a matching checksum
  long-length [value=V]       5A and length V (> 2048, default 0x0801), then the good answer
  noise [bytes=HEX|len=N]     bytes before the good answer (default 00ff13; len: N random
                              bytes, never 0x5A)
  split [piece=P] [gap=G]     good answer in pieces of P bytes (default 1), G ms apart (10)
  stale [code=C] [when=before|after] [ms=M]
                              an extra answer frame for C (default: the previous request's
                              code, 0xffff if none; status 0, no data), before the real answer
                              or M ms (default 0) after it
  hangup [ms=M]               close the pty instead of answering, remove the link; back on
                              reconnect, or after M ms, with a new pty and the link re-pointed;
                              the device keeps its state, pending answers are lost
  bl-never-confirms           ENTER_BL (185) is acknowledged but the device stays in the app
                              (QUERY_MODE keeps byte 0 = 1)
  app-never-runs              RUN_APP (184) is acknowledged but the device stays in the
                              bootloader (QUERY_MODE keeps byte 0 = 0)
  random rate=R [seed=S] [kinds=K1,K2,...]
                              each request in the window gets one fault with probability R
                              (default kinds: drop..stale above, all but hangup)
  drop, status and hangup leave the device as it was; the other kinds execute the command
  (the two above all but the mode switch) and change only what goes on the wire.
  A device in the bootloader answers application commands (176, 192, 193, 256..262) with
  status 0x7f, and in the application the bootloader ones (177, 181, 183).

Random faults use SplitMix64 seeded with S (default 1): state += 0x9e3779b97f4a7c15;
  z = state; z = (z ^ z>>30) * 0xbf58476d1ce4e5b9; z = (z ^ z>>27) * 0x94d049bb133111eb;
  next = z ^ z>>31. Per request in the window: fires when (next>>11) * 2^-53 < R; then the
  kind is kinds[next % number of kinds]; then its parameters, in this order:
  delay ms = 150 + next%151; status value = 1 + next%126; short len = next%3;
  long-length value = 2049 + next%63487; noise: count = 1 + next%8, then one next per byte
  (low 8 bits, 0x5a becomes 0xa5); split into 2 + next%3 pieces, gap = 1 + next%10 ms;
  stale when = after if next%2 == 1, ms = next%51; hangup reconnects after 200 + next%301 ms.
  The draws happen even when an earlier fault takes the request, so they depend only on the
  sequence of requests.

Request log (--log FILE and the log command), one JSON object per line:
  {"t":SECONDS_SINCE_START,"dev":K,"cmd":CODE,"name":NAME|null,"len":DATA_LENGTH,
   "head":"HEX_OF_FIRST_16","mode":"app"|"bl","fault":KIND|null,"fault_id":ID|null,
   "n":ENTRY_NUMBER,"answer":{"code":C|null,"status":S|null,"len":N,"size":P}|null}
  mode is the mode the request found; frames too short to hold a code are only counted.
  name: GET_STATUS and so on for the commands the firmware knows, else null.
  answer: the answer frame made for the request as it goes on the wire: the code it
  echoes (wrong-code: the other code), its status (a status fault's value, 0x7f in the
  wrong mode), its data length and the payload size (3 + len; short: L, with code null
  if L < 2 and status null); null when nothing is sent (drop, hangup). The answer is made
  when the request is read, so the entry describes it even when it leaves later (delay,
  erase-ms, sector-ms, --device-delay, --baud); a hang-up or reset before then loses it.
  answer tells the payload only: what a fault does to the frame (bad-checksum, bad-tag,
  split) or sends beside it (noise, long-length, stale) is told by fault.

Exit status: 0 on a normal stop (SIGINT, SIGTERM, quit), 1 when the simulator cannot
  start (a scenario line fails, a file cannot be opened), 2 on a usage error.
  zvsim ctl HOST:PORT COMMAND... is a client of the control channel: zvsim ctl --help.
)";
    // The pointer refers to the static string and stays valid after the return, the same one on
    // each call. With an ordinary local string it would dangle as soon as the function ended.
    return footer.c_str();
}

// A single literal, so it is returned directly without a stored string. The exit statuses match
// ExitCodes.h, where 3 belongs to ctl alone; the simulator's own text stops at 2. The examples
// rely on the rules in Faults.cpp. With cmd=257 count=3 the window is matches 1 to 3, after which
// the fault is removed and the fourth GET_STATUS is answered again. The app-never-runs example
// gives no cmd because ApplyImplicitCommand fills in 184 and would refuse one that was given. Keep
// the examples in step with the keys and kinds accepted there.
const char* CtlHelpFooter() {
    return R"(
The words after HOST:PORT are joined with blanks into one control line (the commands are
in zvsim --help), sent, and the reply is printed as it comes: one "ok ..." or "err ..."
line, or a listing (help, info, faults, log, flash-list) up to and including its "end".
Words after the endpoint are never taken as options, so negative numbers need no quoting.
Without words, control lines are read from stdin as in a --scenario file (blank lines and
# comments skipped), each one waiting for its reply; the first err stops.

Exit status: 0 ok or a listing, 1 an err reply, 2 a usage error, 3 no connection, or the
connection ended or --timeout passed before the reply was complete.

Examples (zvsim --control 38211 ...):
  zvsim ctl 38211 fault drop cmd=257 count=3     the next three GET_STATUS go unanswered
  zvsim ctl 38211 fault app-never-runs           an upgrade leaves the device in its bootloader
  zvsim ctl 38211 hangup ms=500                  unplugged, back after half a second
  zvsim ctl 38211 faults                         what is active, and how often it matched
  zvsim ctl 127.0.0.1:38211 log since=10 dev=1   requests from entry 10 on, with their answers
  zvsim ctl 38211 < demo.zvs                     a scenario file, line by line
)";
}

} // namespace zvsim
