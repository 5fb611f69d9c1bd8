# shellcheck shell=bash
# Sourced by the scripts that start botsim in the background and read its
# console for where it listens.

# log_value FILE SED_SCRIPT: the first line that the sed script prints from
# FILE, as soon as it prints one; waits 10 s at most, then fails.
log_value() {
  local value
  for _ in $(seq 100); do
    value=$(sed -n "$2" "$1" 2>/dev/null | head -n 1)
    if [ -n "$value" ]; then
      echo "$value"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# botsim_port FILE: the game's port from botsim's console in FILE.
botsim_port() { log_value "$1" 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p'; }
