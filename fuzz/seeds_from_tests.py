#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the inputs of the unit tests.

Every string literal of the named test files is decoded as C++ would, filtered
per target and written as one file named by its content hash. Run it again
after the tests gain new inputs; existing seeds are replaced.
"""
import hashlib
import pathlib
import re
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
MAX_SEEDS = 60

LITERAL = re.compile(
    r'(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\((?P<raw>.*?)\)(?P=delim)"'
    r'|(?:u8|u|U|L)?"(?P<text>(?:[^"\\\n]|\\.)*)"',
    re.S,
)
ESCAPE = re.compile(r'\\(x[0-9A-Fa-f]+|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|[0-7]{1,3}|.)', re.S)
BYTE_BASE = 0xDC00
SIMPLE = {"n": "\n", "t": "\t", "r": "\r", "v": "\v", "f": "\f", "a": "\a", "b": "\b", "0": "\0"}


def decode(text):
    def one(m):
        e = m.group(1)
        if e[0] == "x":
            value = int(e[1:], 16)
            # A byte escape: kept apart from characters so it becomes that byte.
            return chr(BYTE_BASE + value) if 0x80 <= value <= 0xFF else chr(value)
        if e[0] in "uU":
            return chr(int(e[1:], 16))
        if e[0] in "01234567" and e not in SIMPLE:
            return chr(int(e, 8))
        return SIMPLE.get(e, e)

    return ESCAPE.sub(one, text)


def literals(*paths):
    out = []
    for rel in paths:
        source = (ROOT / rel).read_text(encoding="utf-8")
        for m in LITERAL.finditer(source):
            value = m.group("raw") if m.group("raw") is not None else decode(m.group("text"))
            out.append(value)
    return out


def to_bytes(text):
    out = bytearray()
    for c in text:
        cp = ord(c)
        if BYTE_BASE + 0x80 <= cp <= BYTE_BASE + 0xFF:
            out.append(cp - BYTE_BASE)
        else:
            out += c.encode("utf-8", "surrogatepass")
    return bytes(out)


def write(target, seeds):
    folder = CORPUS / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    unique = list(dict.fromkeys(seeds))[:MAX_SEEDS]
    for data in unique:
        (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)
    print(f"{target}: {len(unique)} seeds")


def url_like(text):
    return any(c in text for c in ":/?#@.[") and len(text) <= 200 and "%s" not in text


def main():
    url_inputs = [to_bytes(t) for t in literals("tests/base/test_url_split.cpp") if url_like(t)]
    write("fuzz_url_split", url_inputs)

    redaction_inputs = [to_bytes(t) for t in literals("tests/diagnostics/test_redaction.cpp") if url_like(t)]
    # Field form for the secret check: scheme, user, host, path, key, key, fragment.
    fields = [
        ["https", "", "example.com", "/p", "a", "b", ""],
        ["http", "u", "[::1]:8080", "/x/y", "token", "id", "top"],
        ["HTTPS", "", "h", "", "a+b", "%41", ""],
        ["ftp", "x:", "h:21", "/a;b", "", "k", "f"],
        ["https", "", "www.example.org", "//p", "q", "r", "s"],
    ]
    field_seeds = [b"\x01".join(f.encode() for f in row) for row in fields]
    write("fuzz_redaction", field_seeds + redaction_inputs)

    config_inputs = [
        to_bytes(t) for t in literals("tests/config/test_config_store.cpp") if t.lstrip().startswith(("{", "["))
    ]
    write("fuzz_config_load", config_inputs)

    # Log records: level and time, logger, message, failure, then key/value pairs.
    head = bytes([20]) + struct.pack("<q", 1_797_998_069_123_456 * 1024)
    log_texts = [to_bytes(t) for t in literals("tests/diagnostics/test_log.cpp") if 0 < len(t) <= 120]
    records = []
    for i, text in enumerate(log_texts):
        pairs = [b"event", b"s" + text]
        if i % 4 == 1:
            pairs += [b"list", b"l" + b"\x1e".join([b"i1280", b"s" + text, b"n"])]
        elif i % 4 == 2:
            pairs += [b"map", b"m" + b"\x1e".join([b"k", b"s" + text, b"e", b"t"])]
        elif i % 4 == 3:
            pairs += [b"huge", b"d" + struct.pack("<d", 1e100), b"seq", b"qi2\x1esc: d"]
        failure = b"Fstd::runtime_error\x1e" + text + b"\x1eStack\n" if i % 5 == 0 else b""
        records.append(b"\x1f".join([head, b"n", text, failure] + pairs))
    write("fuzz_log_line", records)


if __name__ == "__main__":
    main()
