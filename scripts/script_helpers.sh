# shellcheck shell=bash
# Shared by the scripts: their --help, and the builds they make from
# CMakePresets.json.

# print_help SCRIPT: the script's opening comment, which is its help.
print_help() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$1"; }

# build_preset PRESET [CONFIGURE_OPTION...]: configures the preset quietly
# and builds it, printing the build's progress.
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

# enterprise_number BUILD_DIR: the enterprise number that build serves.
enterprise_number() { sed -n 's/^AgentEnterpriseNumber:STRING=//p' "$1/CMakeCache.txt"; }
