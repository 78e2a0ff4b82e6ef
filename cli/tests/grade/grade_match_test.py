"""Match… and the looks of `tonalith grade`, over raw sockets on 127.0.0.1.

    grade_match_test.py CASE TONALITH EXAMPLES

Each case starts its own server on a small picture with a private $TMPDIR (where the uploads'
folder goes) and $XDG_DATA_HOME. Every wait is bounded.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grade_limits_test import Server, fail, read_answer  # noqa: E402

MIB = 1 << 20


def call(server, method, path, body=b"", timeout=10.0):
    status, _, answer = server.request(method, path, body=body, timeout=timeout)
    try:
        return status, json.loads(answer) if answer else None
    except ValueError:
        return status, answer


def wait_for_fit(server, seconds=60):
    """The fit's status once it is no longer running."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        status, answer = call(server, "GET", "/api/match")
        if status != 200:
            fail(f"GET /api/match: {status} {answer}")
        if answer["state"] != "running":
            return answer
        time.sleep(0.1)
    fail(f"the fit still runs after {seconds} s")


def chain(server):
    status, _, body = server.request("GET", "/api/chain.json")
    if status != 200:
        fail(f"GET /api/chain.json: {status}")
    return body


def uploads_left(tmp):
    return [name for name in os.listdir(tmp) if name.startswith("tonalith-upload-")]


def case_upload_limits(server, work, tmp):
    # Over a route's limit: 413 as soon as the headers are in, nothing of the body read. The
    # upload routes take far more than the 64 KiB every other route keeps.
    cases = [
        ("/api/match/lut", 64 * MIB + 1, 413),
        ("/api/match/shot", 256 * MIB + 1, 413),
        ("/api/match/pair", 512 * MIB + 1, 413),
        ("/api/chain", 64 * 1024 + 1, 413),
        ("/api/look", 64 * 1024 + 1, 413),
    ]
    for path, length, expected in cases:
        with server.connect() as sock:
            head = (f"POST {path}?name=x.cube HTTP/1.1\r\nHost: {server.host}\r\nX-Tonalith-Token: {server.token}\r\n"
                    f"Content-Length: {length}\r\n\r\n")
            started = time.monotonic()
            sock.sendall(head.encode())
            status, answer = read_answer(sock)
            if status != expected or time.monotonic() - started > 2:
                fail(f"{path} with {length} bytes: {status} after {time.monotonic() - started:.1f} s, "
                     f"expected {expected} at once: {answer[:200]}")
            print(f"{path}, {length} bytes: {status} before the body")
    # Within the LUT's limit and far past 64 KiB: taken, fitted, and the folder it went to removed.
    cube = os.path.join(work, "big.cube")
    subprocess.run([server.tonalith, "lut", server.examples + "/warm-film.json", "-o", cube, "--size", "33"], check=True)
    data = open(cube, "rb").read()
    if len(data) <= 64 * 1024:
        fail(f"the .cube is only {len(data)} bytes")
    status, answer = call(server, "POST", "/api/match/lut?name=big.cube&seconds=2&stages=1", data)
    if status != 202:
        fail(f"a {len(data)}-byte LUT: {status} {answer}")
    done = wait_for_fit(server)
    if done["state"] != "done" or done["report"]["stages"] != ["RGB"] and len(done["report"]["stages"]) != 1:
        fail(f"the fit: {done}")
    if uploads_left(tmp):
        fail(f"the uploads' folder is left behind: {uploads_left(tmp)}")
    print(f"a {len(data)}-byte LUT fitted: {done['report']['stages']}, mean {done['report']['measures'][0]['mean']:.3f}")
    # Requests without their files: refused at once, nothing started.
    for path, body in [("/api/match/lut?name=x.cube", b""), ("/api/match/shot?name=x.png", b""),
                       ("/api/match/pair?split=0", b"xy"), ("/api/match/pair?split=2", b"xy"), ("/api/match/pair", b"xy")]:
        status, answer = call(server, "POST", path, body, 5)
        if status != 400 or call(server, "GET", "/api/match")[1]["run"] != done["run"]:
            fail(f"{path} with {len(body)} bytes: {status} {answer}, expected 400 and no fit")


def case_busy(server, work, tmp):
    cube = os.path.join(work, "warm.cube")
    subprocess.run([server.tonalith, "lut", server.examples + "/warm-film.json", "-o", cube, "--size", "17"], check=True)
    data = open(cube, "rb").read()
    before = chain(server)
    _, state = call(server, "GET", "/api/state")
    status, answer = call(server, "POST", "/api/match/lut?name=warm.cube&seconds=60", data)
    if status != 202 or answer["state"] != "running":
        fail(f"the first fit: {status} {answer}")
    for path, body in [("/api/match/lut?name=warm.cube", data), ("/api/match/shot?name=r.png", b"x"),
                       ("/api/match/pair?split=1", b"xx")]:
        status, answer = call(server, "POST", path, body)
        if status != 409 or "running" not in answer["error"]:
            fail(f"{path} while a fit runs: {status} {answer}, expected 409")
    if len(uploads_left(tmp)) != 1:
        fail(f"the running fit's uploads: {uploads_left(tmp)}")
    folder = os.path.join(tmp, uploads_left(tmp)[0])
    mode = os.stat(folder).st_mode & 0o777
    if mode != 0o700:
        fail(f"the uploads' folder is {oct(mode)}, not 0700")
    time.sleep(0.5)
    status, answer = call(server, "POST", "/api/match/cancel")
    if status != 200:
        fail(f"cancel: {status} {answer}")
    done = wait_for_fit(server, 20)
    _, after = call(server, "GET", "/api/state")
    if done["state"] != "stopped" or chain(server) != before or after["version"] != state["version"]:
        fail(f"a stopped fit changed something: {done}")
    if uploads_left(tmp):
        fail(f"a stopped fit left its uploads: {uploads_left(tmp)}")
    status, _ = call(server, "POST", "/api/match/cancel")
    if status != 409:
        fail(f"cancel with nothing running: {status}")
    print("a second fit is refused with 409; a stopped fit changes nothing and leaves nothing")


def case_bad_input(server, work, tmp):
    # Each: accepted, then refused with `match`'s own message naming the file as the user named
    # it, with the chain as it was and the uploads gone.
    def picture(name, source, size="64x48", extra=()):
        path = os.path.join(work, name)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"{source}=size={size}:rate=1", "-frames:v", "1",
                        *extra, path], check=True, timeout=60)
        return open(path, "rb").read()

    graded = picture("graded.png", "testsrc2")
    small = picture("small.png", "testsrc2", "32x24")
    other = picture("other.png", "mandelbrot")
    grey = picture("grey.png", "testsrc2", extra=("-pix_fmt", "gray"))
    cases = [
        ("a malformed LUT", "/api/match/lut?name=broken.cube", b"LUT_3D_SIZE 2\n0 0 0\nnot a number\n", "broken.cube: line 3"),
        ("a Hald CLUT that is no Hald CLUT", "/api/match/lut?name=hald.png", small, "hald.png: "),
        ("a pair of different sizes", f"/api/match/pair?before=graded.png&after=small.png&split={len(graded)}", graded + small,
         "small.png: 32x24 where graded.png is 64x48"),
        ("not the same picture", f"/api/match/pair?before=graded.png&after=other.png&split={len(graded)}", graded + other,
         "other.png: its edges do not line up with graded.png's"),
        ("a grey-only reference", "/api/match/shot?name=grey.png", grey, "grey.png: grey only"),
        ("no stages", "/api/match/lut?name=x.cube&stages=0", b"x", None),
        ("too many stages", "/api/match/lut?name=x.cube&stages=11", b"x", None),
        ("an unknown model", "/api/match/lut?name=broken.cube&models=lab", b"LUT_3D_SIZE 2\n", "lab"),
    ]
    for what, path, body, message in cases:
        before = chain(server)
        _, state = call(server, "GET", "/api/state")
        status, answer = call(server, "POST", path + "&seconds=2", body)
        if message is None:
            if status != 400:
                fail(f"{what}: {status} {answer}, expected 400")
        else:
            if status != 202:
                fail(f"{what}: {status} {answer}, expected 202")
            answer = wait_for_fit(server)
            if answer["state"] != "failed" or message not in answer.get("error", "") or "tonalith-upload" in answer["error"]:
                fail(f"{what}: {answer}, expected an error with {message!r}")
        _, after = call(server, "GET", "/api/state")
        if chain(server) != before or after["version"] != state["version"]:
            fail(f"{what}: the chain changed")
        if uploads_left(tmp):
            fail(f"{what}: the uploads are left behind: {uploads_left(tmp)}")
        print(f"{what}: {status}, {answer.get('error') if isinstance(answer, dict) else answer}")


def case_fit(server, work, tmp):
    # A shot moved toward a reference, then a pair: each taken up as the chain in one undo step.
    reference = os.path.join(work, "reference.png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1", "-frames:v", "1",
                    "-vf", "colorbalance=rs=0.4:bs=-0.3", reference], check=True, timeout=60)
    before = chain(server)
    _, state = call(server, "GET", "/api/state")
    status, answer = call(server, "POST", "/api/match/shot?name=reference.png&seconds=2&stages=2&models=rgb",
                          open(reference, "rb").read())
    if status != 202:
        fail(f"shot: {status} {answer}")
    done = wait_for_fit(server)
    report = done.get("report", {})
    if done["state"] != "done" or not report.get("stages") or set(report["stages"]) != {"RGB"} or \
            [m["what"] for m in report["measures"]] != ["shot against its target", "left untouched"]:
        fail(f"shot: {done}")
    _, fitted = call(server, "GET", "/api/state")
    if fitted["undo"] != state["undo"] + 1 or [s["name"] for s in fitted["stages"]] != report["stages"]:
        fail(f"shot: the fitted chain is not one undo step: {fitted['undo']} after {state['undo']}, {fitted['stages']}")
    status, _ = call(server, "POST", "/api/undo")
    if status != 200 or chain(server) != before:
        fail("shot: undo does not bring back the chain from before the fit")
    if uploads_left(tmp):
        fail(f"shot: the uploads are left behind: {uploads_left(tmp)}")
    print(f"shot: {report['stages']}, {report['why']}")


def case_looks(server, work, tmp):
    status, looks = call(server, "GET", "/api/looks")
    names = {look["name"]: look for look in looks}
    # The bundled looks; the user's own "warm-film" hides the bundled one; --looks adds its own;
    # a file that is no chain is listed with what is wrong with it.
    if not {"bleach-bypass", "cmyk-print", "teal-orange", "warm-film", "mine", "broken"} <= set(names):
        fail(f"the looks: {sorted(names)}")
    if names["warm-film"]["stages"] != ["HSV"] or names["mine"]["stages"] != ["CMYK", "RGB"]:
        fail(f"the user's looks do not come first: {names['warm-film']}, {names['mine']}")
    if "error" not in names["broken"]:
        fail(f"a malformed look: {names['broken']}")
    for name, expected in [("teal-orange", 200), ("mine", 200), ("no-such-look", 404), ("broken", 404)]:
        status, head, body = server.request("GET", f"/api/look.png?name={name}")
        if status != expected or (expected == 200 and not body.startswith(b"\x89PNG")):
            fail(f"the thumbnail of {name}: {status}, expected {expected}")
    before = chain(server)
    status, state = call(server, "POST", "/api/look", json.dumps({"name": "teal-orange"}).encode())
    if status != 200 or [s["name"] for s in state["stages"]] != ["HSV", "HSV", "RGB"]:
        fail(f"open teal-orange: {status} {state}")
    status, state = call(server, "POST", "/api/look", json.dumps({"name": "mine", "append": True}).encode())
    if status != 200 or [s["name"] for s in state["stages"]] != ["HSV", "HSV", "RGB", "CMYK", "RGB"]:
        fail(f"append mine: {status} {state}")
    # Past ten stages: refused, nothing changed.
    for _ in range(2):
        status, state = call(server, "POST", "/api/look", json.dumps({"name": "mine", "append": True}).encode())
    kept = chain(server)
    status, answer = call(server, "POST", "/api/look", json.dumps({"name": "mine", "append": True}).encode())
    if status != 400 or "at most 10" not in answer["error"] or chain(server) != kept:
        fail(f"an eleventh stage: {status} {answer}")
    for body in [{"name": "no-such-look"}, {"name": "broken"}, {"name": 3}, {"name": "mine", "append": "yes"}]:
        status, answer = call(server, "POST", "/api/look", json.dumps(body).encode())
        if status != 400 or chain(server) != kept:
            fail(f"{body}: {status} {answer}, expected 400 and nothing changed")
    for _ in range(4):
        call(server, "POST", "/api/undo")
    if chain(server) != before:
        fail("four undos do not bring back the chain from before the looks")
    print(f"looks: {sorted(names)}")


def main():
    if len(sys.argv) != 4:
        print("usage: grade_match_test.py CASE TONALITH EXAMPLES", file=sys.stderr)
        sys.exit(2)
    case, tonalith, examples = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    test = globals().get("case_" + case)
    if not test:
        fail(f"no case {case}")
    work = tempfile.mkdtemp()
    try:
        tmp = os.path.join(work, "tmp")
        data = os.path.join(work, "data")
        extra = os.path.join(work, "extra")
        for folder in (tmp, os.path.join(data, "tonalith", "looks"), extra):
            os.makedirs(folder)
        with open(os.path.join(data, "tonalith", "looks", "warm-film.json"), "w") as look:
            look.write('{"format":"tonalith-chain","version":1,"stages":[{"model":"HSV","tracks":{"H(offs)":20}}]}')
        with open(os.path.join(extra, "mine.json"), "w") as look:
            look.write('{"format":"tonalith-chain","version":1,"stages":[{"model":"CMYK","tracks":{"C(off)":12}},'
                       '{"model":"RGB","tracks":{"R(off)":9}}]}')
        with open(os.path.join(extra, "broken.json"), "w") as look:
            look.write('{"format":"tonalith-chain","version":1,"stages":[{"model":"LAB"}]}')
        picture = os.path.join(work, "picture.png")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1", "-frames:v", "1",
                        picture], check=True, timeout=60)
        env = dict(os.environ, TMPDIR=tmp, XDG_DATA_HOME=data)
        server = Server(tonalith, picture, "--looks", extra, env=env)
        server.tonalith, server.examples = tonalith, examples
        try:
            test(server, work, tmp)
        finally:
            server.stop()
        if uploads_left(tmp):
            fail(f"uploads left after the server stopped: {uploads_left(tmp)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"ok: grade match {case}")


if __name__ == "__main__":
    main()
