"""The real parts of the web tests and the browser benchmark: plantemu, plantctl shm serve and
Debian's Chromium driven by Debian's chromedriver through python3-selenium (the packaged driver
named explicitly, so that selenium downloads nothing)."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMEDRIVER = os.environ.get("PLANTLIB_CHROMEDRIVER", "/usr/bin/chromedriver")


def chromium_binary():
    found = os.environ.get("PLANTLIB_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
    return found


class Emulator:
    def __init__(self, bin_dir, source, *args):
        base = os.path.join(source, "examples", "plant", "set", "base.ini")
        self.bin_dir = bin_dir
        self.proc = subprocess.Popen([os.path.join(bin_dir, "plantemu"), "--base-ini", base, *args],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if subprocess.run([os.path.join(bin_dir, "plantctl"), "shm", "get", "SYS_MODE"],
                              capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        raise SystemExit("plantemu made no table")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


class Server:
    def __init__(self, bin_dir, source, *args, listen="127.0.0.1:0"):
        self.bin_dir, self.source, self.args = bin_dir, source, args
        self.start(listen)

    def start(self, listen):
        comm = os.path.join(self.source, "examples", "plant", "comm")
        self.proc = subprocess.Popen([os.path.join(self.bin_dir, "plantctl"), "shm", "serve", "--listen", listen,
                                      *self.args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=comm)
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit("shm serve did not start: " + self.proc.stderr.read())
        self.url = json.loads(line)["url"]
        self.log = []
        threading.Thread(target=lambda: self.log.extend(self.proc.stderr), daemon=True).start()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)

    def restart(self):
        port = self.url.rsplit(":", 1)[1].strip("/")
        self.start("127.0.0.1:" + port)


def chromium(width=1200, height=900):
    profile = tempfile.mkdtemp(prefix="plantweb-chromium-")
    o = webdriver.ChromeOptions()
    o.binary_location = chromium_binary()
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}", f"--window-size={width},{height}"):
        o.add_argument(flag)
    # Chromium will not start as root without it; it turns its protection off, so only then.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=o)
    driver.profile_dir = profile
    return driver


def phone(driver, width, height):
    """A phone's viewport in the running browser, as its device emulation makes one."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": True})
    driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True})


def close(driver):
    try:
        driver.quit()
    finally:
        shutil.rmtree(driver.profile_dir, ignore_errors=True)


def wait(what, pred, timeout=10, step=0.05):
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(step)
    raise AssertionError(f"not within {timeout} s: {what}")
