#!/usr/bin/env python3
"""Loopback stand-ins for the three services of a voice call, on one port:
  POST .../audio/transcriptions  the next utterance of --utterances (cycled) as {"text": ...}
  POST .../audio/speech          the "input" text spoken by espeak-ng, as MP3 (ffmpeg)
  POST .../chat/completions      the next reply of --replies streamed as OpenAI events,
                                 one sentence per event, --delay seconds apart
Every request is logged (time, path, a short summary) to --log."""
import argparse, http.server, json, os, subprocess, tempfile, threading, time

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--log", default="/tmp/fake-voice-servers.log")
ap.add_argument("--delay", type=float, default=0.3)
ap.add_argument("--utterances", default="Hello Mira, how are you today?|Tell me about your lighthouse.|Thank you, goodbye.")
ap.add_argument("--replies", default="I am fine, thank you! It is a calm evening here!|"
                "My lighthouse stands on the northern cliffs! It has a hundred and twelve steps! "
                "Every night I climb them to light the lamp! The ships see it from far away! "
                "In winter the storms are strong! But the light never goes out!|Goodbye, come back soon!")
args = ap.parse_args()
utterances = args.utterances.split("|")
replies = args.replies.split("|")
state = {"asr": 0, "chat": 0}
lock = threading.Lock()
work = tempfile.mkdtemp(prefix="fake-voice-")
cache = {}


def log(line):
    with open(args.log, "a") as f:
        f.write("%.3f %s\n" % (time.time(), line))


def speak(text):
    if text in cache:
        return cache[text]
    wav = os.path.join(work, "s.wav")
    mp3 = os.path.join(work, "s.mp3")
    subprocess.run(["espeak-ng", "-s", "170", "-w", wav, text or " "], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-codec:a", "libmp3lame", "-b:a", "64k", mp3], check=True)
    with open(mp3, "rb") as f:
        cache[text] = f.read()
    return cache[text]


def sentences(text):
    out, cur = [], ""
    for ch in text:
        cur += ch
        if ch in "!?":
            out.append(cur)
            cur = ""
    if cur.strip():
        out.append(cur)
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def send(self, code, ctype, data):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        raw = self.body()
        if self.path.endswith("/audio/transcriptions"):
            with lock:
                text = utterances[state["asr"] % len(utterances)]
                state["asr"] += 1
            log("asr %d bytes -> %s" % (len(raw), text))
            self.send(200, "application/json", json.dumps({"text": text}).encode())
        elif self.path.endswith("/audio/speech"):
            text = json.loads(raw or b"{}").get("input", "")
            data = speak(text)
            log("tts %r -> %d bytes" % (text, len(data)))
            self.send(200, "audio/mpeg", data)
        elif self.path.endswith("/chat/completions"):
            req = json.loads(raw or b"{}")
            with lock:
                reply = replies[state["chat"] % len(replies)]
                state["chat"] += 1
            msgs = [m.get("role") + ":" + str(m.get("content"))[:40] for m in req.get("messages", []) if m.get("role") != "system"]
            log("chat stream=%s history=%s" % (req.get("stream"), msgs))
            if not req.get("stream"):
                self.send(200, "application/json", json.dumps({"choices": [{"message": {"role": "assistant", "content": reply}}]}).encode())
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                for s in sentences(reply):
                    ev = "data: " + json.dumps({"choices": [{"delta": {"content": s}}]}) + "\n\n"
                    chunk = ev.encode()
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.flush()
                    time.sleep(args.delay)
                end = b"data: [DONE]\n\n"
                self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(end), end))
            except (BrokenPipeError, ConnectionResetError):
                log("chat stream cut by the client")
        else:
            self.send(404, "text/plain", b"not here")


http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler).serve_forever()
