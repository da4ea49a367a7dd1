#!/usr/bin/env python3
"""Writes the crafted videos whose containers claim huge indexes, into the
folder given (default /tmp/crafted_indexes), for measuring the viewer on
them (docs/measurements.md, "The camera stand-in and a video's index"):

  flv_keyframes.mp4  an FLV (named .mp4) whose onMetaData keyframes -> times
                     strict array claims 268,435,455 entries (tens of KB)
  mkv_cues.mkv       Matroska with 10,000,000 cue points before its clusters
  mp4_sidx.mp4       an MP4 with 190 sidx boxes of 65,535 references appended
  mp4_trun_moov.mp4  a 16-byte trun claiming 80,000,000 samples in a moof
                     inside moov
  mp4_traf_top.mp4   the same trun in a traf at the top level
  avi_idx1.avi       an MJPEG AVI whose idx1 holds 20,000,000 entries

Needs ffmpeg for the small clips they are made from."""
import os
import struct
import subprocess
import sys
import tempfile


def clip(path, codec, extra=()):
    subprocess.run(['ffmpeg', '-nostdin', '-y', '-v', 'error', '-f', 'lavfi', '-i',
                    'testsrc=s=64x64:r=10:d=1', '-c:v', codec, *extra, '-map_metadata', '-1', path],
                   check=True)
    with open(path, 'rb') as f:
        return f.read()


def box(kind, body):
    return struct.pack('>I', 8 + len(body)) + kind + body


def amf_string(text):
    return struct.pack('>H', len(text)) + text


def flv(tmp):
    data = clip(os.path.join(tmp, 'c.flv'), 'flv1')
    header_size = struct.unpack('>I', data[5:9])[0]
    meta = (b'\x02' + amf_string(b'onMetaData') + b'\x08' + struct.pack('>I', 1)
            + amf_string(b'keyframes') + b'\x03'
            + amf_string(b'times') + b'\x0a' + struct.pack('>I', 0x0FFFFFFF)
            + b'\x00' + struct.pack('>d', 0.0)
            + amf_string(b'') + b'\x09' + amf_string(b'') + b'\x09')
    tag = b'\x12' + struct.pack('>I', len(meta))[1:] + b'\x00' * 7 + meta
    # The header, the first previous-tag size, our tag and its size, then the clip's tags.
    at = header_size + 4
    return data[:at] + tag + struct.pack('>I', len(tag)) + data[at:]


def ebml_size(n, width=8):
    return bytes([1 << (8 - width)]) + n.to_bytes(width, 'big')[1:] if width == 8 else None


def ebml_elements(data, at, end):
    while at < end:
        first = data[at]
        id_len = 1 + (8 - first.bit_length()) if first else 1
        element_id = data[at:at + id_len]
        s = data[at + id_len]
        size_len = 9 - s.bit_length()
        size = int.from_bytes(data[at + id_len:at + id_len + size_len], 'big') & ((1 << (7 * size_len)) - 1)
        body = at + id_len + size_len
        yield element_id, body, body + size, at
        at = body + size


def mkv(tmp, out, count):
    data = clip(os.path.join(tmp, 'c.mkv'), 'mpeg4', ('-cues_to_front', '0'))
    (ebml_id, ebml_body, ebml_end, _), (seg_id, seg_body, seg_end, seg_at) = list(ebml_elements(data, 0, len(data)))[:2]
    assert seg_id == b'\x18\x53\x80\x67'
    kept, clusters = [], []
    for element_id, body, end, at in ebml_elements(data, seg_body, min(seg_end, len(data))):
        if element_id in (b'\x11\x4d\x9b\x74', b'\x1c\x53\xbb\x6b', b'\xec'):
            continue  # SeekHead, Cues, Void
        (clusters if element_id == b'\x1f\x43\xb6\x75' else kept).append(data[at:end])
    # One cue point: its time (4 bytes), track 1 at a cluster position.
    cue_bytes = 18
    with open(out, 'wb') as f:
        f.write(data[:ebml_end])
        f.write(seg_id + b'\x01\xff\xff\xff\xff\xff\xff\xff')
        for element in kept:
            f.write(element)
        f.write(b'\x1c\x53\xbb\x6b' + ebml_size(count * cue_bytes))
        block = 100000
        for start in range(0, count, block):
            f.write(b''.join(b'\xbb\x90\xb3\x84' + struct.pack('>I', t) + b'\xb7\x88\xf7\x81\x01\xf1\x83\x00\x00\x00'
                             for t in range(start, min(count, start + block))))
        for element in clusters:
            f.write(element)


def mp4_boxes(data):
    at = 0
    while at < len(data):
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind, at, at + size
        at += size


def fragment_run(samples):
    tfhd = box(b'tfhd', struct.pack('>II', 0, 1))
    trun = box(b'trun', struct.pack('>II', 0, samples))
    assert len(trun) == 16
    return box(b'traf', tfhd + trun)


def mp4_clip(tmp):
    return clip(os.path.join(tmp, 'c.mp4'), 'mpeg4')


def mp4_sidx(tmp):
    data = mp4_clip(tmp)
    refs = 65535
    reference = struct.pack('>III', 1000, 100, 0x90000000)
    sidx = box(b'sidx', struct.pack('>IIIIIHH', 0, 1, 1000, 0, 0, 0, refs) + reference * refs)
    return data + sidx * 190


def mp4_trun_moov(tmp):
    data = mp4_clip(tmp)
    out = b''
    for kind, start, end in mp4_boxes(data):
        if kind == b'moov':
            moof = box(b'moof', box(b'mfhd', struct.pack('>II', 0, 1)) + fragment_run(80_000_000))
            out += box(b'moov', data[start + 8:end] + moof)
        else:
            out += data[start:end]
    return out


def mp4_traf_top(tmp):
    return mp4_clip(tmp) + fragment_run(80_000_000)


def avi(tmp, count):
    data = clip(os.path.join(tmp, 'c.avi'), 'mjpeg')
    at = data.index(b'idx1')
    # Entries alternate between two places inside the movie list that hold
    # no picture, so that no two in a row are the same.
    entry = [struct.pack('<4sIII', b'00dc', 0x10, 4 + 8 * (i % 2), 16) for i in range(2)]
    body = (entry[0] + entry[1]) * (count // 2)
    head = data[:at]
    out = head + b'idx1' + struct.pack('<I', len(body)) + body
    return out[:4] + struct.pack('<I', len(out) - 8) + out[8:]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else '/tmp/crafted_indexes'
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, make in (('flv_keyframes.mp4', flv), ('mp4_sidx.mp4', mp4_sidx),
                           ('mp4_trun_moov.mp4', mp4_trun_moov), ('mp4_traf_top.mp4', mp4_traf_top),
                           ('avi_idx1.avi', lambda t: avi(t, 20_000_000))):
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(make(tmp))
        mkv(tmp, os.path.join(folder, 'mkv_cues.mkv'), 10_000_000)
    for name in sorted(os.listdir(folder)):
        print(name, os.path.getsize(os.path.join(folder, name)))


if __name__ == '__main__':
    main()
