#!/bin/sh
# Draws the two clock-face icons, uninstall.ico (group 107, blue rim) and
# uninstall_green.ico (group 108, green rim), next to this script. The build
# uses the committed .ico files; run this again only to change the artwork.
# Needs ImageMagick's convert and icoutils' icotool.
#
# Each image is drawn eight times larger and reduced with a box filter, which
# gives the 32-bit images their smooth edges. The 8- and 4-bit images are the
# same picture with the soft edge cut to on/off transparency (the AND mask)
# and reduced to 256 and 16 colours, the transparent one included: icotool
# accepts a depth only for an image that fits it. Reducing in YIQ keeps the
# small red hub red; in RGB it merged with the hands into a dull mauve.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# draw_clock EDGE RIM_COLOUR OUTPUT.png : a dial at EDGE pixels, soft-edged RGBA
draw_clock() {
    edge=$1 rim=$2 out=$3
    scale=8
    canvas=$((edge * scale))
    # Coordinates for one picture: rim, dial, hour marks, hands, hub.
    awk -v S="$canvas" -v e="$edge" -v k="$scale" -v rim="$rim" 'BEGIN {
        pi = atan2(0, -1)
        c = S / 2
        R = S / 2 - k * 0.5                   # half a pixel of margin
        w = (e / 12 > 1.5 ? e / 12 : 1.5) * k # rim width: at least 1.5 pixels
        D = R - w                             # dial radius
        printf "-fill \"%s\" -draw \"circle %g,%g %g,%g\"\n", rim, c, c, c, c - R
        printf "-fill \"#fdfcf4\" -draw \"circle %g,%g %g,%g\"\n", c, c, c, c - D
        # Small icons have room for the quarter marks only.
        step = e < 24 ? 3 : 1
        printf "-stroke \"#202020\" -fill none\n"
        for (h = 0; h < 12; h += step) {
            a = h * pi / 6
            quarter = h % 3 == 0
            sw = (quarter ? 1.6 : 1.0) * (e >= 32 ? e / 32 : 1) * k
            inner = (quarter ? 0.66 : 0.74) * D
            outer = 0.92 * D
            printf "-strokewidth %g -draw \"line %g,%g %g,%g\"\n", sw,
                c + inner * sin(a), c - inner * cos(a),
                c + outer * sin(a), c - outer * cos(a)
        }
        # The hands show ten past ten: hour hand at 10, minute hand at 2.
        hw = (e / 16 > 1.5 ? e / 16 : 1.5) * k
        mw = (e / 24 > 1.0 ? e / 24 : 1.0) * k
        a = 10 * pi / 6 + (10 / 60) * pi / 6
        printf "-strokewidth %g -draw \"stroke-linecap round line %g,%g %g,%g\"\n", hw, c, c,
            c + 0.50 * D * sin(a), c - 0.50 * D * cos(a)
        a = 2 * pi / 6
        printf "-strokewidth %g -draw \"stroke-linecap round line %g,%g %g,%g\"\n", mw, c, c,
            c + 0.80 * D * sin(a), c - 0.80 * D * cos(a)
        printf "-stroke none -fill \"#c62828\" -draw \"circle %g,%g %g,%g\"\n",
            c, c, c, c - hw * 0.9
    }' > "$work/draw.txt"
    # The file holds one option and its quoted argument per line.
    eval "set -- $(tr '\n' ' ' < "$work/draw.txt")"
    convert -size "${canvas}x${canvas}" xc:none "$@" \
        -filter box -resize "${edge}x${edge}" -strip "PNG32:$out"
}

# palette PNG COLOURS OUTPUT.png : on/off transparency and at most COLOURS colours
palette() {
    convert "$1" -channel A -threshold 50% +channel +dither -quantize YIQ -colors "$2" -strip "PNG32:$3"
}

# make_icon OUTPUT.ico RIM_COLOUR EDGE:DEPTH... : one icon file, images in the given order
make_icon() {
    ico=$1 rim=$2
    shift 2
    args=""
    for image in "$@"; do
        edge=${image%:*} depth=${image#*:}
        base="$work/clock-$edge.png"
        [ -e "$base" ] || draw_clock "$edge" "$rim" "$base"
        case $depth in
        4) palette "$base" 16 "$work/clock-$edge-4.png" ;;
        8) palette "$base" 256 "$work/clock-$edge-8.png" ;;
        32) cp "$base" "$work/clock-$edge-32.png" ;;
        esac
        args="$args -b $depth $work/clock-$edge-$depth.png"
    done
    # shellcheck disable=SC2086 # the list is split on purpose; $work has no blanks
    icotool -c -o "$ico" $args
    rm -f "$work"/clock-*.png
}

make_icon "$here/uninstall.ico" '#1d4f91' \
    48:4 48:8 48:32 32:4 32:8 32:32 24:4 24:8 24:32 16:4 16:8 16:32
make_icon "$here/uninstall_green.ico" '#2e7d32' \
    32:4 16:4 48:8 32:8 16:8 48:32 32:32 16:32
icotool -l "$here/uninstall.ico" "$here/uninstall_green.ico"
