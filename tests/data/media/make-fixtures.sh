#!/usr/bin/env bash
# Makes the media fixtures of the tests with Debian's ffmpeg (not needed to run the tests:
# the files are committed). H.264 in MP4 and MP3 are what role videos and speech replies
# usually are; Qt Multimedia's FFmpeg backend decodes both with the libraries it links.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# 1 s, 160x120, 10 frames a second: a moving test pattern with a frame counter; the index
# comes first, so the video plays while it streams.
ff -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -pix_fmt yuv420p -c:v libx264 -preset veryslow -crf 30 -an -movflags +faststart standing.mp4
# The talking video: another pattern, so a screenshot tells them apart.
ff -f lavfi -i testsrc2=size=160x120:rate=10 -t 1 -pix_fmt yuv420p -c:v libx264 -preset veryslow -crf 30 -an -movflags +faststart talking.mp4
# 0.6 s of a 440 Hz tone, mono MP3 as speech endpoints send it.
ff -f lavfi -i sine=frequency=440:sample_rate=22050 -t 0.6 -ac 1 -c:a libmp3lame -b:a 32k tone.mp3
