# Sourced by the scripts that fetch Debian source packages: an apt of their
# own in $apt_dir (set it first), so that the system's apt configuration
# stays untouched. The system's own source list (deb822 or one-line) is
# turned into a source-package list; apt tells the two formats by the
# file's name.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  source_list=$apt_dir/debian.sources
else
  source_list=$apt_dir/sources.list
fi
apt_options=(-o "Dir::Etc::SourceList=$source_list"
  -o Dir::Etc::SourceParts=/dev/null -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache::archives=$apt_dir/archives")

private_apt_update() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$source_list"
  else
    sed -nE 's/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >"$source_list"
  fi
  apt-get "${apt_options[@]}" update -qq
}
