#!/bin/sh
# Writes clip.mp4 of this fixture: 16 x 16 pixels at 10 pictures a second,
# 0.2 s of red then 0.2 s of blue (MPEG-4 part 2, near-lossless).
set -e
cd "$(dirname "$0")"
ffmpeg -nostdin -y -v error \
  -f lavfi -i color=c=red:s=16x16:r=10:d=0.2 \
  -f lavfi -i color=c=blue:s=16x16:r=10:d=0.2 \
  -filter_complex "[0][1]concat=n=2:v=1" -c:v mpeg4 -q:v 1 -map_metadata -1 -fflags +bitexact clip.mp4
