#!/bin/sh
# Run in the root that built the release: for each of its builds, the Debian packages whose files
# that build ran or took, as the tools' own files show them (the compiler and linker, the runtime
# libraries linked in, the archivers, the build tools, the headers and notices copied in), one line
# each: RECORD PACKAGE VERSION, RECORD naming the build as the release names its record
# (win64, linux-x86_64, linux-aarch64, amd64, arm64, armhf).
set -eu

# The package that holds FILE, the path resolved through its links, and its version. With /usr
# merged, dpkg knows the programs in /bin by their old path.
# Usage: owner FILE
owner() {
    path=$(realpath "$1")
    owners=$(dpkg -S "$path" 2>/dev/null || dpkg -S "${path#/usr}")
    package=$(echo "$owners" | cut -d: -f1 | head -n 1)
    # A package of several architectures has one version in all of them.
    echo "$package $(dpkg-query -W -f='${Version}\n' "$package" | head -n 1)"
}
# Usage: used RECORD FILE...
used() {
    record=$1
    shift
    for file in "$@"; do
        echo "$record $(owner "$file")"
    done
}
program() { command -v "$1"; }

mingw=x86_64-w64-mingw32
used win64 "$(program $mingw-g++-posix)" "$(program $mingw-ld)" "$(program zip)" \
    "$(program cmake)" "$($mingw-g++-posix -print-file-name=libstdc++.a)" \
    "$($mingw-g++-posix -print-file-name=libwinpthread.a)" \
    /usr/share/doc/mingw-w64-common/copyright
used linux-x86_64 "$(program g++)" "$(program ld)" "$(g++ -print-file-name=libstdc++.a)" \
    "$(program cmake)" "$(program gzip)" "$(program tar)" /usr/include/X11/Xlib.h
used linux-aarch64 "$(program aarch64-linux-gnu-g++)" "$(program aarch64-linux-gnu-ld)" \
    "$(aarch64-linux-gnu-g++ -print-file-name=libstdc++.a)" "$(program cmake)" \
    "$(program gzip)" "$(program tar)"
used amd64 "$(program g++)" "$(program ld)" "$(program dh)" "$(program cmake)" \
    /usr/include/openxr/openxr.h
used arm64 "$(program aarch64-linux-gnu-g++)" "$(program aarch64-linux-gnu-ld)" \
    "$(program dh)" "$(program cmake)"
used armhf "$(program arm-linux-gnueabihf-g++)" "$(program arm-linux-gnueabihf-ld)" \
    "$(program dh)" "$(program cmake)"
