"""The Windows installer as a builder makes it and a teacher uses it, under Wine:
scripts/package-windows.sh builds it from this build's program folder, signed
with a throw-away certificate and timestamped by a throw-away time-stamping
server, or unsigned; it installs silently into a folder with a Chinese name, the
installed programs start from there, and the silent uninstaller takes the
folder, the Start menu entry and the uninstall entry away."""
import contextlib
import glob
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE = os.path.join(ROOT, "scripts", "package-windows.sh")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
BUILD = os.environ["QUORVEL_WINDOWS_BUILD_DIR"]
APP = os.path.join(BUILD, "app")
VERSION = os.environ["QUORVEL_VERSION"]
RELEASE_TOOL = os.environ["QUORVEL_RELEASE_TOOL"]
# Set by the build when it has the main program.

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\quorvel"
SIGNED_PROGRAMS = ("quorvel.exe", "quorvel-updater.exe")
# What a teacher's use and the updater leave in a program folder; an installer
# built from such a folder must not carry it.
INSTALLATION_STATE = ("config.json", "quorvel-update.log", "quorvel-updater.exe.updbak")

WINE_ENV = dict(
    os.environ,
    LANG="C.UTF-8",
    LC_ALL="C.UTF-8",
    # No desktop menu entries on this machine for the Start menu entries made here.
    WINEDLLOVERRIDES=";".join(filter(None, [os.environ.get("WINEDLLOVERRIDES"), "winemenubuilder.exe=d"])),
)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def wine(*args, stdin=b"", cwd=None, timeout=120):
    """Runs a Windows program to its end. Its output goes through files, not
    pipes: Wine's own services, started with a first program, keep a pipe open
    long after the program ended."""
    with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        given.write(stdin)
        given.seek(0)
        program = subprocess.Popen([WINE_RUN, *args], env=WINE_ENV, cwd=cwd, stdin=given, stdout=out, stderr=err)
        try:
            program.wait(timeout=timeout)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, program.returncode, out.read(), err.read())


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def relative_files(folder):
    return [os.path.relpath(os.path.join(dirpath, name), folder)
            for dirpath, _, names in os.walk(folder) for name in names]


def shipped_files():
    """The files of the build's program folder that an installation carries."""
    return [rel for rel in relative_files(APP) if rel not in INSTALLATION_STATE]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# The prefix scripts/wine-run.sh runs the programs in.
WINE_PREFIX = subprocess.run(
    ["bash", "-c", 'source "$1"; echo "${WINEPREFIX:-$(wine_prefix)}"', "-", os.path.join(ROOT, "scripts", "lib.sh")],
    capture_output=True, text=True, check=True).stdout.strip()


def in_user_folder(*parts):
    return glob.glob(os.path.join(WINE_PREFIX, "drive_c", "users", "*", *parts))


def start_menu_entries():
    return in_user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "青禾册.lnk")


def default_installations():
    return in_user_folder("AppData", "Local", "Programs", "青禾册")


def uninstall_entry(workdir):
    """The values of the uninstall entry, or None when there is none."""
    exported = os.path.join(workdir, "uninstall-entry.reg")
    if wine("reg", "export", UNINSTALL_KEY, windows_path(exported), "/y").returncode != 0:
        return None
    with open(exported, encoding="utf-16") as f:
        text = f.read()
    os.remove(exported)
    values = {}
    for name, value in re.findall(r'^"([^"]+)"=(.*)$', text, re.M):
        if value.startswith('"'):
            values[name] = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        else:
            values[name] = value
    return values


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def openssl(*args):
    result = run("openssl", *args)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)}: {result.stderr}")


def make_certificates(folder):
    """A test CA; from it a code-signing certificate whose key is locked with a
    password, and a time-stamping authority's certificate (tsa.pem, tsa.key);
    and a second CA that signed nothing."""
    def path(name):
        return os.path.join(folder, name)

    def issue(name, extended_key_usage):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(f"{name}.key"), "-out", path(f"{name}.csr"),
                "-subj", f"/CN=quorvel test {name}")
        with open(path(f"{name}.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    f"extendedKeyUsage={extended_key_usage}\n")
        openssl("x509", "-req", "-in", path(f"{name}.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                "-CAcreateserial", "-days", "2", "-extfile", path(f"{name}.ext"), "-out", path(f"{name}.pem"))

    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(f"{ca}.key"),
                "-out", path(f"{ca}.pem"), "-days", "2", "-subj", f"/CN=quorvel test {ca}",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    issue("tsa", "critical,timeStamping")
    issue("signer", "codeSigning")
    os.replace(path("signer.key"), path("signer-open.key"))
    with open(path("signer.pass"), "w") as f:
        f.write("测试口令-only-for-this-run\n")
    openssl("pkey", "-in", path("signer-open.key"), "-aes256", "-passout", f"file:{path('signer.pass')}",
            "-out", path("signer.key"))
    os.remove(path("signer-open.key"))


@contextlib.contextmanager
def timestamp_server(certs):
    """A local RFC 3161 time-stamping server that answers with the test CA's
    time-stamping certificate (openssl ts); yields its address."""
    def path(name):
        return os.path.join(certs, name)

    with open(path("tsa.serial"), "w") as f:
        f.write("01\n")
    with open(path("tsa.cnf"), "w") as f:
        f.write("[tsa]\ndefault_tsa = test_tsa\n"
                f"[test_tsa]\nserial = {path('tsa.serial')}\nsigner_digest = sha256\n"
                "default_policy = 1.3.6.1.4.1.55555.1\ndigests = sha256, sha384, sha512\n")

    class TimestampHandler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            if self.headers.get("Content-Type") != "application/timestamp-query":
                self.send_error(415, explain=f"not a timestamp query: {self.headers.get('Content-Type')}")
                return
            with open(path("query.tsq"), "wb") as f:
                f.write(self.rfile.read(int(self.headers["Content-Length"])))
            answered = run("openssl", "ts", "-reply", "-queryfile", path("query.tsq"), "-signer", path("tsa.pem"),
                           "-inkey", path("tsa.key"), "-config", path("tsa.cnf"), "-out", path("reply.tsr"))
            if answered.returncode != 0:
                self.send_error(500, explain=answered.stderr)
                return
            reply = read_bytes(path("reply.tsr"))
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    # One query at a time: openssl counts the serial numbers in one file.
    server = http.server.HTTPServer(("127.0.0.1", 0), TimestampHandler)
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        serving.join()
        server.server_close()


def package(build, out, *options):
    result = run("bash", PACKAGE, "--build", build, "--out", out, *options)
    if result.returncode != 0:
        raise RuntimeError(f"package-windows.sh failed:\n{result.stdout}\n{result.stderr}")
    installer = os.path.join(out, f"quorvel-setup-{VERSION}.exe")
    if not os.path.isfile(installer):
        raise RuntimeError(f"no {installer}:\n{result.stdout}")
    return installer


def verify(path, ca):
    """osslsigncode's check of a signature and of its timestamp, both against ca."""
    return run("osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", path)


# What osslsigncode prints once it verified a signature's timestamp; it verifies
# the signature all the same when the timestamp is missing or fails.
VERIFIED_TIMESTAMP = "Timestamp Server Signature verification: ok"


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorvel-installer-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.certs = os.path.join(cls.work, "certs")
        os.mkdir(cls.certs)
        make_certificates(cls.certs)
        cls.ca = os.path.join(cls.certs, "ca.pem")
        cls.models = os.path.join(cls.work, "models")
        os.mkdir(cls.models)
        # Stand-ins: the installer carries the model files without reading them.
        stand_ins = (("model.int8.onnx", b"\x08\x07 stand-in model"), ("tokens.txt", "<unk> 0\n的 1\n".encode()))
        for name, content in stand_ins:
            with open(os.path.join(cls.models, name), "wb") as f:
                f.write(content)
        # A copy of the build that was used: the installation's own files lie in its program folder.
        cls.build = os.path.join(cls.work, "build")
        shutil.copytree(APP, os.path.join(cls.build, "app"))
        for name in INSTALLATION_STATE:
            with open(os.path.join(cls.build, "app", name), "w") as f:
                f.write("belongs to one installation")
        started = time.monotonic()
        with timestamp_server(cls.certs) as timestamp_url:
            cls.signed = package(cls.build, os.path.join(cls.work, "signed"), "--models", cls.models,
                                 "--sign-cert", os.path.join(cls.certs, "signer.pem"),
                                 "--sign-key", os.path.join(cls.certs, "signer.key"),
                                 "--sign-pass-file", os.path.join(cls.certs, "signer.pass"),
                                 "--timestamp-url", timestamp_url)
        cls.unsigned = package(cls.build, os.path.join(cls.work, "unsigned"))
        print(f"two installers built in {time.monotonic() - started:.1f} s; signed one "
              f"{os.path.getsize(cls.signed) / 1e6:.1f} MB, unsigned one {os.path.getsize(cls.unsigned) / 1e6:.1f} MB")

    @staticmethod
    def files_of(installer):
        return os.path.join(os.path.dirname(installer), f"quorvel-{VERSION}-windows")

    def assertSignedAndTimestamped(self, path):
        checked = verify(path, self.ca)
        self.assertEqual(checked.returncode, 0, f"{path}: {checked.stdout}{checked.stderr}")
        self.assertIn(VERIFIED_TIMESTAMP, checked.stdout, f"{path} has no valid timestamp")

    def setUp(self):
        self.remove_leftovers()
        self.addCleanup(self.remove_leftovers)

    def remove_leftovers(self):
        """What an earlier, failed run may have left in the shared Wine prefix."""
        if uninstall_entry(self.work) is not None:
            wine("reg", "delete", UNINSTALL_KEY, "/f")
        for entry in start_menu_entries():
            os.remove(entry)
        for folder in default_installations():
            if os.path.isfile(os.path.join(folder, "uninstall.exe")):
                shutil.rmtree(folder)
        # The uninstaller runs from a copy of itself in the temporary folder,
        # which Windows deletes at the next restart.
        for folder in in_user_folder("Temp", "~nsu*.tmp"):
            shutil.rmtree(folder, ignore_errors=True)

    def test_signatures_hold_and_a_changed_byte_breaks_them(self):
        wrong_ca = os.path.join(self.certs, "other-ca.pem")
        self.assertSignedAndTimestamped(self.signed)
        self.assertNotEqual(verify(self.signed, wrong_ca).returncode, 0, "accepted without its CA")
        self.assertNotEqual(verify(self.unsigned, self.ca).returncode, 0, "the unsigned installer has a signature")
        tampered = os.path.join(self.work, "tampered.exe")
        data = bytearray(read_bytes(self.signed))
        data[len(data) // 2] ^= 0x01
        with open(tampered, "wb") as f:
            f.write(data)
        self.assertNotEqual(verify(tampered, self.ca).returncode, 0, "a changed byte went unnoticed")

    def test_install_use_reinstall_and_uninstall(self):
        target = os.path.join(self.work, "老师的电脑", "青禾册")
        started = time.monotonic()
        installed = wine(self.signed, "/S", "/D=" + windows_path(target))
        self.assertEqual(installed.returncode, 0, installed.stderr.decode(errors="replace"))
        print(f"silent installation: {time.monotonic() - started:.1f} s")

        # The installer carries the build's program folder, with our programs
        # stripped and signed, and the model files; the folder kept beside it
        # (from which the update is published) holds exactly what was installed.
        files = self.files_of(self.signed)
        self.assertEqual(sorted(relative_files(files)),
                         sorted([*shipped_files(), "model.int8.onnx", "tokens.txt"]))
        self.assertIn("quorvel-names.exe", relative_files(files))
        for rel in relative_files(files):
            with self.subTest(file=rel):
                installed_copy = os.path.join(target, rel)
                self.assertTrue(os.path.isfile(installed_copy), "not installed")
                self.assertEqual(read_bytes(installed_copy), read_bytes(os.path.join(files, rel)))
                if rel in SIGNED_PROGRAMS:
                    self.assertSignedAndTimestamped(installed_copy)
                elif rel.endswith(".dll"):
                    self.assertEqual(read_bytes(installed_copy), read_bytes(os.path.join(APP, rel)), "changed")
        for name in ("model.int8.onnx", "tokens.txt"):
            self.assertEqual(read_bytes(os.path.join(target, name)), read_bytes(os.path.join(self.models, name)))
        uninstaller = os.path.join(target, "uninstall.exe")
        self.assertSignedAndTimestamped(uninstaller)

        entry = uninstall_entry(self.work)
        self.assertIsNotNone(entry, "no uninstall entry")
        self.assertEqual(entry["DisplayName"], "青禾册")
        self.assertEqual(entry["DisplayVersion"], VERSION)
        self.assertEqual(entry["InstallLocation"].lower(), windows_path(target).lower())
        self.assertEqual(entry["QuietUninstallString"].lower(),
                         f'"{windows_path(target)}\\uninstall.exe" /S'.lower())
        self.assertEqual(len(start_menu_entries()), 1, "Start menu entry")

        self.check_names_tool_runs(target)
        self.check_program_serves_its_page(target)

        # Installing again, without a folder, goes into the same one and replaces the files.
        again = wine(self.unsigned, "/S")
        self.assertEqual(again.returncode, 0, again.stderr.decode(errors="replace"))
        self.assertEqual(default_installations(), [], "installed again into the default folder")
        updater = "quorvel-updater.exe"
        self.assertEqual(read_bytes(os.path.join(target, updater)),
                         read_bytes(os.path.join(self.files_of(self.unsigned), updater)))
        self.assertNotEqual(verify(uninstaller, self.ca).returncode, 0, "the unsigned installer's uninstaller is signed")

        # Back to the signed installation, whose signed uninstaller must still
        # pass its own integrity check and run.
        signed_again = wine(self.signed, "/S")
        self.assertEqual(signed_again.returncode, 0, signed_again.stderr.decode(errors="replace"))
        self.assertSignedAndTimestamped(uninstaller)

        started = time.monotonic()
        uninstalled = wine(windows_path(uninstaller), "/S")
        self.assertEqual(uninstalled.returncode, 0, uninstalled.stderr.decode(errors="replace"))
        # The uninstaller hands over to a copy of itself in the temporary folder and ends at once.
        self.assertTrue(wait_until(lambda: not os.path.exists(target), 60),
                        f"still there: {os.listdir(target) if os.path.isdir(target) else target}")
        print(f"silent uninstallation: {time.monotonic() - started:.1f} s")
        self.assertIsNone(uninstall_entry(self.work), "the uninstall entry stayed")
        self.assertEqual(start_menu_entries(), [], "the Start menu entry stayed")
        self.assertTrue(os.path.isdir(os.path.dirname(target)), "the folder above the installation went too")

    def test_the_update_is_published_from_the_installers_files_with_the_windows_release_tool(self):
        """What a maintainer on Windows does after building the installer, in
        folders with Chinese names and spaces."""
        keys = os.path.join(self.work, "发布 密钥")
        server = os.path.join(self.work, "更新 服务器")
        files = self.files_of(self.signed)

        made = wine(RELEASE_TOOL, "keygen", windows_path(keys))
        self.assertEqual(made.returncode, 0, made.stderr.decode(errors="replace"))
        self.assertIn(f"私钥：{windows_path(keys)}\\update-signing.key", made.stdout.decode())
        publish = [RELEASE_TOOL, "publish", "--version", VERSION, "--from", windows_path(files),
                   "--to", windows_path(server), "--base-url", "https://updates.example.org/q",
                   "--key", windows_path(os.path.join(keys, "update-signing.key")), "--platform", "windows"]
        published = wine(*publish)
        self.assertEqual(published.returncode, 0, published.stderr.decode(errors="replace"))

        with open(os.path.join(server, "update", "manifest.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        self.assertEqual(manifest["latest"], VERSION)
        self.assertEqual(sorted(entry["name"] for entry in manifest["files"]),
                         sorted(rel.replace(os.sep, "/") for rel in relative_files(files)))
        self.assertEqual({entry["platform"] for entry in manifest["files"]}, {"windows"})
        for rel in relative_files(files):
            with self.subTest(file=rel):
                self.assertEqual(read_bytes(os.path.join(server, "update", "files", VERSION, rel)),
                                 read_bytes(os.path.join(files, rel)))

        again = wine(*publish)
        self.assertEqual(again.returncode, 1)
        self.assertIn(f"版本 {VERSION} 已经发布过", again.stderr.decode())

        check = [RELEASE_TOOL, "verify", "--to", windows_path(server),
                 "--public-key", windows_path(os.path.join(keys, "update-signing.pub.pem"))]
        sound = wine(*check)
        self.assertEqual(sound.returncode, 0, sound.stderr.decode(errors="replace"))
        program = os.path.join(server, "update", "files", VERSION, "quorvel.exe")
        data = bytearray(read_bytes(program))
        data[len(data) // 2] ^= 0x01
        with open(program, "wb") as f:
            f.write(data)
        damaged = wine(*check)
        self.assertEqual(damaged.returncode, 1)
        self.assertIn("quorvel.exe 哈希校验不通过", damaged.stderr.decode())

    def check_names_tool_runs(self, target):
        with open(os.path.join(self.work, "roster.txt"), "w", encoding="utf-8") as f:
            f.write("张三\n李四\n刘洋\n")
        names = wine(windows_path(os.path.join(target, "quorvel-names.exe")), "match", "roster.txt", "--mode", "score",
                     stdin="李四八十五\n".encode(), cwd=self.work)
        self.assertEqual(names.returncode, 0, names.stderr.decode(errors="replace"))
        self.assertEqual(json.loads(names.stdout.decode().splitlines()[0]),
                         {"records": [{"name": "李四", "score": 85, "row": 2, "label": "第 2 行"}]})

    def check_program_serves_its_page(self, target):
        output = os.path.join(self.work, "program-output.txt")
        # Ports of its own, so that a copy of the program running here does not count.
        ports = dict(QUORVEL_TEST_INSTANCE_PORT=str(free_port()), QUORVEL_TEST_PHONE_PORT="0")
        with open(output, "wb") as out:
            program = subprocess.Popen(
                [WINE_RUN, windows_path(os.path.join(target, "quorvel.exe")), "--ui=browser", "--no-open"],
                env=dict(WINE_ENV, **ports), cwd=self.work, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        try:
            address = re.compile(r"http://127\.0\.0\.1:\d+/\?token=[0-9a-f]+")

            def printed():
                with open(output, encoding="utf-8", errors="replace") as f:
                    return address.search(f.read())

            self.assertTrue(wait_until(lambda: printed() or program.poll() is not None, 90), "no address within 90 s")
            found = printed()
            with open(output, encoding="utf-8", errors="replace") as f:
                self.assertIsNotNone(found, f.read())
            with urllib.request.urlopen(found.group(), timeout=30) as page:
                self.assertEqual(page.status, 200)
                self.assertIn("<title>青禾册</title>", page.read().decode())
        finally:
            program.kill()
            program.wait(timeout=30)

    def test_refuses_a_folder_holding_other_files(self):
        target = os.path.join(self.work, "我的文档")
        os.makedirs(target)
        with open(os.path.join(target, "三年二班.xlsx"), "wb") as f:
            f.write(b"marks")
        refused = wine(self.unsigned, "/S", "/D=" + windows_path(target))
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(os.listdir(target), ["三年二班.xlsx"])
        self.assertIsNone(uninstall_entry(self.work), "an uninstall entry was written")

    def test_package_script_refuses_bad_options(self):
        certs = self.certs
        cases = [
            (["--sign-cert", os.path.join(certs, "signer.pem")], "needs both --sign-cert and --sign-key"),
            (["--sign-cert", os.path.join(certs, "signer.pem"), "--sign-key", os.path.join(ROOT, "README.md")],
             "lies inside the repository"),
            (["--models", certs], "has no model.int8.onnx"),
            (["--timestamp-url", "http://127.0.0.1:9/"], "--timestamp-url needs --sign-cert and --sign-key"),
            (["--sign-cert", os.path.join(certs, "signer.pem"), "--sign-key", os.path.join(certs, "signer.key"),
              "--timestamp-url", "127.0.0.1:9"], "is not an http:// or https:// address"),
            (["--frobnicate"], "unknown option: --frobnicate"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                result = run("bash", PACKAGE, "--build", self.build, "--out", os.path.join(self.work, "refused"),
                             *options)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.work, "refused")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
