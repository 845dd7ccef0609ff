#!/usr/bin/env bash
# check-layers on small trees: a call by path outside the file layer is refused with its file
# and line, the file layer and the log may make such calls, and descriptor calls, words that only
# begin alike and comment lines pass. Usage: check_layers_test.sh CHECK-LAYERS
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/base" "$tree/options"
printf 'vlx_layer(base SOURCES base/safefile.cpp)\nvlx_layer(options USES base SOURCES x)\n' \
  > "$tree/CMakeLists.txt"
printf 'int a() { return open("/x", 0); }\n' > "$tree/base/safefile.cpp"
printf 'int b() { return open("/x", 0); }\n' > "$tree/base/log.cpp"
cat > "$tree/options/ok.cpp" <<'SRC'
// rename(a comment), open(another)
int c() { return openat(1, "x", 0) + unlinkat(1, "x", 0) + renameat(1, "a", 1, "b"); }
FILE* d() { return fdopen(1, "r"); }
int e() { return openForReading("x") + reopen(1) + mkdirat(1, "d", 0); }
SRC
fail=0
out=$("$check" "$tree"); rc=$?
[ $rc = 0 ] && [ -z "$out" ] || { echo "clean tree refused ($rc): $out"; fail=1; }

cases=('unlink("/x");' '(void)::chmod("/x", 0);' 'FILE* f = fopen("/x", "r");'
       'mkdir ("/d", 0700);' 'DIR* p = opendir("/d");' 'rename("/a", "/b");' 'chown("/x", 0, 0);')
for call in "${cases[@]}"; do
  printf 'void f() {\n    %s\n}\n' "$call" > "$tree/options/bad.cpp"
  out=$("$check" "$tree"); rc=$?
  [ $rc = 1 ] && [[ "$out" == "options/bad.cpp:2: a call by path outside the file layer"* ]] ||
    { echo "not refused ($rc): $call: $out"; fail=1; }
done
exit $fail
