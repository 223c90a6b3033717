#!/bin/sh
# Discovery over mDNS: in a network namespace and a mount namespace of its
# own (a veth pair with private addresses, its own /run), this starts
# a D-Bus system bus and an avahi daemon, then kvrscand, and makes sure that
# sane-airscan's airscan-discover finds the service as eSCL with its URL, that
# avahi-browse sees the TXT keys clients need, and that stopping the service
# withdraws it. Needs root (namespaces, the daemons); skipped (77) otherwise.
#   mdns-discovery.sh KVRSCAND
set -u
kvrscand=$1
if [ "$(id -u)" != 0 ]; then
  echo "skipped: needs root for its own network namespace and avahi daemon"; exit 77
fi
for tool in avahi-daemon avahi-browse dbus-daemon airscan-discover ip unshare; do
  command -v $tool > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
if [ -z "${KVRSCAND_IN_NAMESPACE:-}" ]; then
  KVRSCAND_IN_NAMESPACE=1 exec unshare --net --mount --propagation private "$0" "$@"
fi

fail() { echo "FAIL: $*"; [ -f "$work/kvrscand.log" ] && cat "$work/kvrscand.log"; exit 1; }
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# This namespace's own /run: the bus socket and avahi's pid file live there.
mount -t tmpfs tmpfs /run || fail "cannot mount a private /run"
mkdir -p /run/dbus /run/avahi-daemon
ip link set lo up
# A veth pair with both ends here: kvr0 carries the addresses, kvr1 gives it
# a carrier.
ip link add kvr0 type veth peer name kvr1 || fail "cannot add a veth pair"
ip link set kvr1 up
ip link set kvr0 multicast on up
ip addr add 10.77.0.1/24 dev kvr0
ip -6 addr add fd77::1/64 dev kvr0 nodad

cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile > "$work/dbus.log" 2>&1 &
pids="$pids $!"
cat > "$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=yes
allow-interfaces=kvr0
enable-dbus=yes
[publish]
publish-addresses=yes
publish-workstation=no
CONF
for attempt in $(seq 50); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits > "$work/avahi.log" 2>&1 &
pids="$pids $!"
for attempt in $(seq 100); do grep -q "Server startup complete" "$work/avahi.log" && break; sleep 0.1; done
grep -q "Server startup complete" "$work/avahi.log" || { cat "$work/avahi.log"; fail "avahi did not start"; }

printf 'name = Test NQ4471\nnote = Lab bench\n' > "$work/kvrscand.conf"
"$kvrscand" --config "$work/kvrscand.conf" --simulate --listen '*:8090' > "$work/kvrscand.log" 2>&1 &
service=$!
pids="$pids $service"
for attempt in $(seq 100); do grep -q "mDNS: announced" "$work/kvrscand.log" && break; sleep 0.1; done
grep -q "mDNS: announced" "$work/kvrscand.log" || { cat "$work/kvrscand.log"; fail "not announced"; }

# airscan-discover browses for a few seconds and lists what it found.
timeout 30 airscan-discover > "$work/discover.txt" 2>&1
grep -q 'Test NQ4471 = http://10.77.0.1:8090/eSCL/, eSCL' "$work/discover.txt" &&
  grep -q 'Test NQ4471 = http://\[fd77::1\]:8090/eSCL/, eSCL' "$work/discover.txt" ||
  { cat "$work/discover.txt"; fail "airscan-discover did not find the service"; }

avahi-browse -rpt _uscan._tcp > "$work/browse.txt" 2>&1
for key in txtvers=1 rs=eSCL "ty=KVR NQ4471 (virtual scanner)" "note=Lab bench" adminurl=http \
           representation=http pdl=image/jpeg,image/png,application/pdf cs=color,grayscale \
           is=platen duplex=F uuid=; do
  grep '^=' "$work/browse.txt" | grep -q "\"$key" || { cat "$work/browse.txt"; fail "TXT $key missing"; }
done
grep '^=' "$work/browse.txt" | grep -q ';IPv6;' || { cat "$work/browse.txt"; fail "no IPv6 announcement"; }

# Stopped, the service is withdrawn.
kill "$service"; wait "$service"
avahi-browse -pt _uscan._tcp > "$work/after.txt" 2>&1
if grep -q 'Test NQ4471' "$work/after.txt"; then cat "$work/after.txt"; fail "still announced after stop"; fi
grep -q "mDNS: withdrawn" "$work/kvrscand.log" || fail "no withdrawal logged"
echo "mdns-discovery: ok"
