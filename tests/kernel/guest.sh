#!/bin/sh
# The guest's /init (busybox): loads the USB serial drivers, then runs the project's
# programs against the two simulated devices on the host, zvsim device 0 behind the
# 8250 UART (/dev/ttyS1, COM2) and device 1 behind the FTDI adapter (/dev/ttyUSB0).
# Every check prints "ok NAME" or "FAIL NAME" with the output it got. Lines starting
# with "@zvk " ask the host (kernel_drivers.py) for something and wait for its
# "@zvk-reply" on the console. The status goes out through isa-debug-exit.
# shellcheck shell=sh
export PATH=/bin:/sbin:/zv/bin LD_LIBRARY_PATH=/zv/lib HOME=/tmp
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /tmp
mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp
stty -echo -onlcr 2>/dev/null

failures=0
out=/tmp/out
ADAPTER=/dev/ttyUSB0
SERIAL=ZVQ0001
IMAGES=/zv/images
LATENCY=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer

finish() {
  echo "guest: $failures failed"
  # isa-debug-exit: QEMU exits with (status << 1) | 1.
  if [ "$failures" -eq 0 ]; then printf '\000'; else printf '\001'; fi |
    dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
  poweroff -f
}

pass() { echo "ok $1"; }
fail() {
  echo "FAIL $1"
  [ -s "$out" ] && sed 's/^/    | /' "$out"
  failures=$((failures + 1))
}

# check NAME CMD...: CMD must exit 0.
check() {
  name=$1
  shift
  if "$@" >"$out" 2>&1; then pass "$name"; else echo "    exit $?" >>"$out"; fail "$name"; fi
}

# expect NAME STATUS REGEX CMD...: CMD exits with STATUS and a line of its output
# matches the extended REGEX.
expect() {
  name=$1 status=$2 regex=$3
  shift 3
  "$@" >"$out" 2>&1
  rc=$?
  if [ "$rc" -eq "$status" ] && grep -Eq -- "$regex" "$out"; then
    pass "$name"
  else
    echo "    exit $rc (wanted $status), wanted a line matching: $regex" >>"$out"
    fail "$name"
  fi
}

# refuse NAME REGEX CMD...: no line of CMD's output matches REGEX (its status is not
# looked at).
refuse() {
  name=$1 regex=$2
  shift 2
  "$@" >"$out" 2>&1
  if grep -Eq -- "$regex" "$out"; then
    echo "    a line matches: $regex" >>"$out"
    fail "$name"
  else
    pass "$name"
  fi
}

host() {
  echo "@zvk $*"
  if ! read -r reply; then reply="(no reply)"; fi
  case $reply in
    "@zvk-reply ok"*) return 0 ;;
  esac
  echo "$reply" >"$out"
  return 1
}

# host-check NAME REQUEST...: the host's answer to REQUEST is ok.
host_check() {
  name=$1
  shift
  if host "$@"; then pass "$name"; else fail "$name"; fi
}

# wait_file PATH present|absent [TENTHS]: polls until PATH is so; 0 when it became so.
wait_file() {
  tries=${3:-100}
  while [ "$tries" -gt 0 ]; do
    if [ "$2" = present ] && [ -e "$1" ]; then return 0; fi
    if [ "$2" = absent ] && [ ! -e "$1" ]; then return 0; fi
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

now_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }

for module in /zv/modules/*.ko; do
  insmod "$module" || echo "FAIL insmod $module"
done
if ! wait_file "$ADAPTER" present; then
  echo "FAIL no $ADAPTER: the FTDI driver did not attach"
  dmesg | tail -n 20
  failures=$((failures + 1))
  finish
fi
grep -h . /proc/tty/driver/serial | sed -n '1,5p'

# kernel_drivers.py --timing: the host paces its lines at 115200 baud; status
# exchanges through the library and with plain reads and writes, on each driver.
if grep -q 'zvk.mode=timing' /proc/cmdline; then
  export ZAVURUDIV_COM9=$ADAPTER
  for what in "timing 2" "raw /dev/ttyS1" "timing 9" "raw $ADAPTER"; do
    # shellcheck disable=SC2086 # the words are the probe's arguments
    echo "$what: $(zvk-probe $what 500 2>&1)"
  done
  finish
fi

# What the real drivers are: a 16550A behind ttyS1, no UART behind ttyS2 and ttyS3.
expect uart_type 0 '^4$' cat /sys/class/tty/ttyS1/type
expect phantom_uart_type 0 '^0$' cat /sys/class/tty/ttyS2/type
expect phantom_uart_open 1 'ZOBA_DI_PortGetTimeoutsFailed|-16' zvtool --port 3 status
expect phantom_uart_advice 1 'no UART' zvtool --port 3 status

# --- Without udev: the listing and the selection come from sysfs alone.
expect ports_uart 0 '^COM2 +/dev/ttyS1' zvtool ports
refuse ports_no_phantom '^COM(3|4) ' zvtool ports
expect ports_adapter 0 "/dev/ttyUSB0.*0403:6001.*$SERIAL" zvtool ports
expect select_usb_ids 0 'status: 8 words' zvtool --port usb:0403:6001 status
expect select_serial 0 'status: 8 words' zvtool --port "serial:$SERIAL" status
expect select_path 0 'status: 8 words' zvtool --port "$ADAPTER" status

# --- Each driver: status, sets read back, calibration, the examples.
export ZAVURUDIV_COM9=$ADAPTER
for port in 2 9; do
  expect "status_com$port" 0 'status: 8 words' zvtool --port $port status
  check "control_com$port" zvtool --port $port control set 1 -2 0x7fffffff 4
  expect "control_read_com$port" 0 '0x7FFFFFFF' zvtool --port $port control get
  check "currlim_com$port" zvtool --port $port currlim set 10 20 30
  check "duty_com$port" zvtool --port $port duty -1234
  check "calib_read_com$port" zvtool --port $port calib read /tmp/calib$port.bin
  expect "calib_size_com$port" 0 '^1536$' wc -c </tmp/calib$port.bin
  check "calib_write_com$port" zvtool --port $port calib write /tmp/calib$port.bin
  expect "example_status_com$port" 0 'status words' zavurudiv-status-example $port
  expect "example_upgrade_com$port" 0 '^upgrade: 0 ' zavurudiv-upgrade-example $port $IMAGES/small.dwx
done
expect example_load 0 '^loaded zavurudiv 1\.0\.0\.14$' zavurudiv-load-example /zv/lib/libzavurudiv.so.1

# The library gives the port back as it found it: low latency off, the timer its own.
timer_before=$(cat $LATENCY)
expect low_latency_before_ttyS1 0 '^0$' zvk-probe low-latency /dev/ttyS1
expect low_latency_before_ttyUSB0 0 '^0$' zvk-probe low-latency $ADAPTER

# --- Upgrades: each port, then both at once; the host reads the flash back.
check upgrade_com2 zvtool --port 2 upgrade $IMAGES/a.dwx
host_check flash_com2 verify 0 a.dwx
check upgrade_adapter zvtool --port "$ADAPTER" upgrade $IMAGES/a.dwx
host_check flash_adapter verify 1 a.dwx
# The timer reads 1 while the library holds the adapter (so the check below can tell).
zvtool -q --port 2,$ADAPTER upgrade $IMAGES/b.dwx >/tmp/both.out 2>&1 &
both=$!
timer_during=$(cat $LATENCY)
while [ "$timer_during" != 1 ] && kill -0 $both 2>/dev/null; do
  sleep 0.05
  timer_during=$(cat $LATENCY)
done
if wait $both; then pass upgrade_both; else cp /tmp/both.out $out; fail upgrade_both; fi
host_check flash_both_com2 verify 0 b.dwx
host_check flash_both_adapter verify 1 b.dwx
echo "latency timer: $timer_before before, $timer_during during, $(cat $LATENCY) after"
expect latency_timer_held 0 '^1$' echo "$timer_during"
expect latency_timer_restored 0 "^$timer_before\$" cat $LATENCY
expect low_latency_after_ttyS1 0 '^0$' zvk-probe low-latency /dev/ttyS1
expect low_latency_after_ttyUSB0 0 '^0$' zvk-probe low-latency $ADAPTER

# --- Unplugged while idle: the open device's next call, and the close.
zvk-probe idle-unplug 9 >/tmp/idle.out 2>&1 &
idle=$!
wait_file /tmp/idle.out present 50
until grep -q '^holding' /tmp/idle.out || ! kill -0 $idle 2>/dev/null; do sleep 0.1; done
host_check unplug_idle unplug
wait $idle
cat /tmp/idle.out
cp /tmp/idle.out $out
if grep -q '^status before 0$' $out && grep -Eq '^status after -[0-9]+ ' $out; then
  pass idle_unplug_call
else
  fail idle_unplug_call
fi
expect open_unplugged 1 'ZOBA_DI_PortOpenFailed' zvtool --port "$ADAPTER" status
expect open_unplugged_advice 1 'no such device file' zvtool --port "$ADAPTER" status
host_check replug_idle replug
if wait_file "$ADAPTER" present 100; then pass replug_idle_found; else fail replug_idle_found; fi
expect status_after_replug 0 'status: 8 words' zvtool --port "serial:$SERIAL" status

# --- Unplugged in the middle of an upgrade, at record 12, then plugged in again.
host_check slow_sectors slow 1
zvtool --json --port "$ADAPTER" upgrade $IMAGES/c.dwx >/tmp/unplug.json 2>/tmp/unplug.err &
upgrade=$!
host_check unplug_upgrade unplug-at 1 12
wait_file "$ADAPTER" absent 50
gone=$(now_ms)
wait $upgrade
status=$?
ended=$(now_ms)
echo "unplugged upgrade: exit $status, $((ended - gone)) ms after ttyUSB0 went"
cat /tmp/unplug.json /tmp/unplug.err >$out
sed 's/^/    > /' $out
if [ "$status" -eq 1 ] && grep -q '"result":-106' /tmp/unplug.json; then
  pass unplug_upgrade_result
else
  fail unplug_upgrade_result
fi
host_check replug_upgrade replug
if wait_file "$ADAPTER" present 100; then pass replug_upgrade_found; else fail replug_upgrade_found; fi
expect found_again_bootloader 0 'bootloader' zvtool --port "serial:$SERIAL" mode
check second_upgrade zvtool --port "usb:0403:6001" upgrade $IMAGES/c.dwx
host_check flash_second_upgrade verify 1 c.dwx
expect runs_after_second_upgrade 0 'application' zvtool --port "$ADAPTER" mode

# --- With udev: the by-id and by-path links, and the selection through them.
if [ -x /lib/systemd/systemd-udevd ]; then
  /lib/systemd/systemd-udevd --daemon --resolve-names=never
  udevadm trigger --subsystem-match=tty --action=add
  udevadm settle --timeout=20
  set -- /dev/serial/by-id/*
  link=$1
  expect udev_by_id 0 "$SERIAL" echo "$link"
  expect udev_ports_stable_name 0 "/dev/ttyUSB0 .*/dev/serial/by-id/" zvtool ports
  expect udev_select_usb_ids 0 'status: 8 words' zvtool --port usb:0403:6001 status
  expect udev_select_serial 0 'status: 8 words' zvtool --port "serial:$SERIAL" status
  expect udev_select_link 0 'status: 8 words' zvtool --port "$link" status
  udevadm control --exit
else
  echo "FAIL udev: /lib/systemd/systemd-udevd is not in the guest"
  failures=$((failures + 1))
fi

finish
