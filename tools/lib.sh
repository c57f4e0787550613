# Sourced by the scripts in tools/ once they are at the top of the tree.

# Only apt-get runs as root: directly for root, through sudo for anyone
# else. Building and packaging run as the caller, so that build/ and
# out/ belong to whoever owns the tree.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# Under sudo in a user's tree, everything made here would belong to root.
if [ -n "${SUDO_USER:-}" ] && [ "$(id -u)" -eq 0 ] && [ "$(stat -c %u .)" -ne 0 ]; then
  echo "$(basename "$0"): run it as $(stat -c %U .), without sudo: it calls sudo itself for apt-get" >&2
  exit 1
fi

# Debian 12 leaves sudo out when the installer was given a root password.
no_sudo() {
  [ ${#as_root[@]} -gt 0 ] && ! command -v sudo >/dev/null
}

apt_get() {
  if no_sudo; then
    echo "$(basename "$0"): sudo is not installed; run as root: apt-get $*" >&2
    exit 1
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -y -qq -o DPkg::Lock::Timeout=600 "$@"
}

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# Whether the package lists know a version of the package.
packaged() {
  [[ $(apt-cache policy "$1" 2>/dev/null) =~ Candidate:\ [^\(] ]]
}

# Installs the missing packages of tools/packages.txt (the build) and of
# each further list named. A line "a|b" wants one of them: none is missing
# while one is installed, and the first that is packaged is installed.
install_lists() {
  local p alt wanted missing=() chosen=()
  mapfile -t wanted < <(sed -e 's/#.*//' tools/packages.txt "$@" | tr -s '[:space:]' '\n' | sed '/^$/d')
  for p in "${wanted[@]}"; do
    for alt in ${p//|/ }; do installed "$alt" && continue 2; done
    missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if no_sudo; then
    echo "$(basename "$0"): sudo is not installed. Install the packages as root, then run this again:" >&2
    echo "  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]//|/ or }'" >&2
    exit 1
  fi
  apt_get update
  for p in "${missing[@]}"; do
    for alt in ${p//|/ } ""; do
      [ -z "$alt" ] && { echo "$(basename "$0"): none of ${p//|/, } is packaged here" >&2; exit 1; }
      packaged "$alt" && { chosen+=("$alt"); break; }
    done
  done
  echo "installing: ${chosen[*]} (and what they need)"
  # dpkg's progress, a few lines a package, only when it fails.
  local log
  log=$(mktemp)
  if ! apt_get install --no-install-recommends "${chosen[@]}" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}
