# Sourced by the viewer's shell tests.
# zyk_camera_clip <clip> [face picture]: makes <clip>, unless it is there
# already, and prints its path: the camera stand-in the viewer reads through
# ZYK_VIEWER_CAMERA_FILE, a regular file it plays at the clip's pace. Half an
# hour (far longer than a test runs) of a test pattern, or of the face
# picture's face moving about: twenty seconds encoded, then repeated.
zyk_camera_clip() {
  local clip="$1" face="${2:-}" piece="$1.piece.ts"
  if [ ! -s "$clip" ]; then
    if [ -n "$face" ]; then
      ffmpeg -nostdin -loglevel error -loop 1 -framerate 30 -t 20 -i "$face" \
        -vf "crop=360:270:'76+40*sin(t)':'30+20*cos(1.3*t)',scale=320:240" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -f mpegts -y "$piece"
    else
      ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -t 20 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -f mpegts -y "$piece"
    fi
    ffmpeg -nostdin -loglevel error -stream_loop 89 -i "$piece" -c copy -f mpegts -y "$clip"
    rm -f "$piece"
  fi
  echo "$clip"
}
