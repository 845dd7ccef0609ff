#!/usr/bin/env bash
# setupSudoer against the real sudo, and validateUser against real shadow entries with the key
# library stand-in holding the secret.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_client
cts "useradd -M -U tovrex" || { not_ok "adding the account tovrex"; finish; }

echo "# setupSudoer"
# sudoers as found | sudoers after setupSudoer and an x ('=' for unchanged); the drop-in comes
# as 0644.
while IFS='|' read -r before after; do
  [ -n "$before" ] || continue
  printf -v before_text "$before"
  [ "$after" = "=" ] && after_text=${before_text}x || printf -v after_text "$after"
  printf '%s' "$before_text" | ct sh -c 'cat > /etc/sudoers && chmod 0440 /etc/sudoers'
  cts "printf 'tovrex ALL=(root) NOPASSWD: /usr/sbin/vlxutillnx\n' > /etc/sudoers.d/tovrexsudo &&
       chmod 0644 /etc/sudoers.d/tovrexsudo"
  expect_call "" 1 setupSudoer
  name="sudoers $(printf '%q' "$before_text")"
  check "$name: file after setupSudoer" "$after_text" "$(ct cat /etc/sudoers; echo x)"
  check "$name: modes of sudoers and the drop-in" "440 440" \
    "$(ct stat -c %a /etc/sudoers /etc/sudoers.d/tovrexsudo | tr '\n' ' ' | sed 's/ $//')"
  check "$name: visudo -c" 0 "$(ct visudo -c >/dev/null 2>&1; echo $?)"
  check "$name: sudo -l -U tovrex lists the drop-in's rule once" 1 \
    "$(ct sudo -l -U tovrex | grep -c '/usr/sbin/vlxutillnx')"
done <<'TABLE'
root ALL=(ALL:ALL) ALL\n@includedir /etc/sudoers.d\n|=
root ALL=(ALL:ALL) ALL\n|root ALL=(ALL:ALL) ALL\n\n#includedir /etc/sudoers.d\nx
root ALL=(ALL:ALL) ALL\n#includedir /etc/sudoers.d\n|=
TABLE

echo "# validateUser"
cts "install -D -m 0755 $BUILD_IN/libzkt8km_64.so /usr/local/ordax/zkt8_64/lib64/libzkt8km_64.so &&
     printf 'Tr0ub4dor&3' | LD_LIBRARY_PATH=/usr/local/ordax/zkt8_64/lib64 \
       $BUILD_IN/zktkeytool store /etc/zarn/ZRK.KDB tovrexpw >/dev/null" ||
  { not_ok "storing the secret under tovrexpw"; finish; }
expect_call $'Success\n' 1 checkit 1 tovrexpw
sha512=$(openssl passwd -6 -salt abcdefgh 'Tr0ub4dor&3')
# how the password is set | hash method prefix | answer | exit status
while IFS='|' read -r how prefix answer rc; do
  [ -n "$how" ] || continue
  case $how in
  chpasswd) printf 'tovrex:Tr0ub4dor&3' | ct chpasswd ;;
  sha512) ct usermod -p "$sha512" tovrex ;;
  other) printf 'tovrex:something else' | ct chpasswd ;;
  esac
  check "password set by $how: hash method" "$prefix" "$(ct getent shadow tovrex | cut -d: -f2 | cut -c1-3)"
  expect_call "$answer"$'\n' "$rc" validateUser 2 tovrex tovrexpw
done <<'TABLE'
chpasswd|$y$|Success|1
sha512|$6$|Success|1
other|$y$|Failed|0
TABLE
finish
