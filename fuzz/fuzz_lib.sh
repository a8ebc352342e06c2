# Shared by run_short.sh and run_long.sh; sourced from the source root.
# fuzz_target TARGET SECONDS CORPUS replays the target's committed inputs
# (fuzz/corpus and fuzz/regressions/TARGET) one by one, then fuzzes from
# them in fork mode over every core, growing CORPUS. Any finding returns 1
# with its input kept, and printed, under build-fuzz/findings.

fuzz_flags() {
  local target=$1
  # Timeouts and running out of memory are findings too: fork mode would
  # otherwise only count them.
  echo -timeout=1 -malloc_limit_mb=64 -rss_limit_mb=2048 -ignore_timeouts=0 -ignore_ooms=0
  # The module and rows targets read their own encodings, not MIDI: the MIDI tokens would not help them.
  case "$target" in
    module_fuzzer | rows_fuzzer | pt3_reader_fuzzer) ;;
    *) echo -dict=fuzz/midi.dict ;;
  esac
}

# Prints the end of a run's log and the inputs it failed on; returns 1.
fuzz_report_finding() {
  local target=$1 run=$2 input=$3
  tail -n 60 "$run/log" >&2
  echo "fuzz: $target found a fault; its input:" >&2
  if [ -n "$input" ]; then
    echo "fuzz:   $input" >&2
  else
    find "$run" -type f ! -name log | sed 's/^/fuzz:   /' >&2
    echo "fuzz: keep it in fuzz/regressions/$target/ once it is fixed" >&2
  fi
  return 1
}

fuzz_target() {
  local target=$1 seconds=$2 corpus=$3
  local bin=build-fuzz/fuzz/$target
  if [ ! -x "$bin" ]; then
    echo "fuzz: no $bin; build it with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
    return 2
  fi
  local run
  run=build-fuzz/findings/$target-$(date +%Y%m%d-%H%M%S)-$$
  mkdir -p "$run" "$corpus" "fuzz/regressions/$target"
  # shellcheck disable=SC2046 # the flags are single words
  local flags=($(fuzz_flags "$target") -artifact_prefix="$run/")
  local seeds=()
  while IFS= read -r seed; do seeds+=("$seed"); done < <(find fuzz/corpus "fuzz/regressions/$target" -type f ! -name '.*' | sort)

  echo "fuzz: $target: replaying ${#seeds[@]} committed inputs"
  if ! "$bin" "${flags[@]}" "${seeds[@]}" >"$run/log" 2>&1; then
    # A replay writes no new input: the committed one it ran last is the finding.
    fuzz_report_finding "$target" "$run" "$(grep '^Running: ' "$run/log" | tail -n 1 | cut -d' ' -f2-)"
    return 1
  fi
  if [ "${4:-}" = repeatable ]; then
    fuzz_repeatable "$target" "$seconds" "$corpus" "$run" || return 1
    rm -rf "$run"
    return 0
  fi
  echo "fuzz: $target: $seconds s over $(nproc) processes"
  if ! "$bin" "${flags[@]}" -fork="$(nproc)" -max_total_time="$seconds" -print_final_stats=1 \
      "$corpus" fuzz/corpus "fuzz/regressions/$target" >"$run/log" 2>&1 ||
     [ -n "$(find "$run" -type f ! -name log)" ]; then
    fuzz_report_finding "$target" "$run" ""
    return 1
  fi
  # The last status line: total runs, coverage and runs a second.
  grep -E '^#[0-9]+' "$run/log" | tail -n 1 | sed "s/^/fuzz: $target: /"
  rm -rf "$run"
}

# Runs a second of one process of each target, about: what a repeatable run
# of SECONDS asks of each process.
fuzz_rate() {
  case "$1" in
    convert_fuzzer) echo 40 ;;
    load_fuzzer) echo 3000 ;;
    module_fuzzer) echo 500 ;;
    stream_fuzzer) echo 800 ;;
    *) echo 1200 ;;
  esac
}

# Fifteen processes, each with its own fixed seed and a fixed number of
# runs, each growing its own corpus: the same build fuzzes the same inputs
# on every machine and every run, so CI passes or fails on the code, never on
# chance. A slow machine stops at twice the time, after a part of the same inputs.
fuzz_repeatable() {
  local target=$1 seconds=$2 corpus=$3 run=$4
  local bin=build-fuzz/fuzz/$target cores=15 runs pids=() failed=0
  runs=$((seconds * $(fuzz_rate "$target")))
  # shellcheck disable=SC2046 # the flags are single words
  local flags=($(fuzz_flags "$target") -artifact_prefix="$run/")
  echo "fuzz: $target: $runs runs in each of $cores processes, seeds 1 to $cores"
  for ((i = 1; i <= cores; ++i)); do
    mkdir -p "$corpus/$i"
    "$bin" "${flags[@]}" -seed="$i" -runs="$runs" -max_total_time="$((2 * seconds))" \
      "$corpus/$i" fuzz/corpus "fuzz/regressions/$target" >"$run/log.$i" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  if [ "$failed" -ne 0 ] || [ -n "$(find "$run" -type f ! -name 'log*')" ]; then
    cat "$run"/log.* >"$run/log"
    fuzz_report_finding "$target" "$run" ""
    return 1
  fi
  echo "fuzz: $target: done, $((runs * cores)) runs at most"
}
