#!/usr/bin/python3
"""The page of plantctl shm serve in a real browser (headless Chromium) against plantemu on the
sample plant:

    page_check.py BIN_DIR SOURCE_DIR [SCREENSHOT_DIR]

The rows and their changing values, the filter (against plantctl shm list with the same text), a
phone-size window, "reconnecting" within 3 s of the server's end and live values again when it is
back, no write field on a read-only server, and a write with the token that lands in shared memory
and shows its outcome. SCREENSHOT_DIR gets the phone-size picture."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

BIN, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
os.environ["LIBSH_NAME"] = f"/page-check-{os.getpid()}"
COMM = os.path.join(SOURCE, "examples", "plant", "comm")


def plantctl(*args):
    r = subprocess.run([os.path.join(BIN, "plantctl"), *args], capture_output=True, text=True, cwd=COMM, timeout=60)
    return r.returncode, r.stdout


def state(d):
    return d.find_element(By.ID, "state").text


def visible_rows(d):
    return d.execute_script(
        "return [...document.querySelectorAll('#rows .row')].filter(r => !r.hidden)"
        ".map(r => [...r.children].map(c => c.textContent));")


def main():
    emu = browser.Emulator(BIN, SOURCE)
    servers, drivers = [], []
    try:
        ro = browser.Server(BIN, SOURCE)
        servers.append(ro)
        d = browser.chromium()
        drivers.append(d)
        d.get(ro.url)
        browser.wait("the page goes live", lambda: state(d) == "live")
        rows = browser.wait("rows", lambda: visible_rows(d))
        names = [r[0] for r in rows]
        _, out = plantctl("shm", "list")
        listed = [json.loads(line) for line in out.splitlines()]
        assert names == [v["name"] for v in listed][:len(names)], "the rows are shm list's, in its order"
        assert any(r[2] for r in rows), "symbolic names are shown"
        assert d.find_element(By.ID, "mode").text == "read-only", "read-only is visible"
        # Values change as the emulator moves them.
        ai = [r for r in rows if r[0].startswith("IORSH_AI_")][0][0]
        value_of = lambda: [r[1] for r in visible_rows(d) if r[0] == ai][0]  # noqa: E731
        first = value_of()
        browser.wait(f"{ai} changes on the page", lambda: value_of() != first, timeout=10)
        assert "s old" in d.find_element(By.ID, "age").text, "the age of the values is shown"
        # Nothing comes from anywhere but the server.
        foreign = d.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)"
            ".filter(n => !n.startsWith(location.origin));")
        assert foreign == [], f"outside resources: {foreign}"

        # The filter, as the library filters.
        for text in ("di|do", "mixer1", "IORSH_AI_0,water"):
            box = d.find_element(By.ID, "filter")
            box.clear()
            box.send_keys(text)
            _, out = plantctl("shm", "list", text)
            want = [json.loads(line)["name"] for line in out.splitlines()]
            count = d.execute_script("return document.getElementById('count').textContent")
            n = len(want)
            assert count.startswith(f"{n} of") or count == f"{n} variables", f"filter {text!r}: {count}, want {n}"
            shown = [r[0] for r in visible_rows(d)]
            assert shown == want[:len(shown)] and shown, f"filter {text!r}: {shown[:5]} vs {want[:5]}"
        d.find_element(By.ID, "filter").clear()
        d.find_element(By.ID, "filter").send_keys("\b")

        # No write field on a read-only server.
        d.find_elements(By.CSS_SELECTOR, "#rows .row")[0].click()
        browser.wait("the detail panel", lambda: d.find_element(By.ID, "detail").is_displayed())
        assert not d.find_element(By.ID, "d-write").is_displayed(), "no write field when writes are off"
        assert d.find_element(By.ID, "d-readonly").is_displayed(), "the panel says read-only"
        d.find_element(By.ID, "d-close").click()

        # The server stops: "reconnecting" within 3 s, the values no longer shown as live; back: live.
        ro.stop()
        t0 = time.time()
        browser.wait("reconnecting", lambda: state(d) == "reconnecting", timeout=3)
        print(f"reconnecting {time.time() - t0:.2f} s after the server ended")
        assert "not live" in d.find_element(By.ID, "age").text or "earlier" in d.find_element(By.ID, "age").text
        ro.restart()
        browser.wait("live again", lambda: state(d) == "live", timeout=10)
        first = value_of()
        browser.wait("values change again", lambda: value_of() != first, timeout=10)

        # A phone: 360 x 740, name and value readable without sideways scrolling, large rows.
        # The same browser as a phone: its device emulation gives the page a 360 x 740 viewport,
        # without a second start of Chromium.
        phone = d
        browser.phone(phone, 360, 740)
        phone.get(ro.url)
        browser.wait("phone live", lambda: state(phone) == "live")
        browser.wait("phone rows", lambda: visible_rows(phone))
        geometry = phone.execute_script("""
            const row = [...document.querySelectorAll('#rows .row')].find(r => !r.hidden);
            const b = (e) => e.getBoundingClientRect();
            return {scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth,
                    viewport: document.getElementById('viewport').scrollWidth,
                    name: b(row.children[0]), value: b(row.children[1]), height: b(row).height,
                    nameText: row.children[0].scrollWidth <= row.children[0].clientWidth};""")
        assert geometry["scroll"] <= geometry["width"] and geometry["viewport"] <= geometry["width"], geometry
        assert geometry["name"]["right"] <= geometry["width"] and geometry["value"]["right"] <= geometry["width"], geometry
        assert geometry["value"]["left"] >= geometry["name"]["left"], geometry
        assert geometry["nameText"], "the name fits its cell on a phone"
        assert geometry["height"] >= 44, f"rows are large enough to tap: {geometry['height']}"
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            time.sleep(0.5)
            phone.save_screenshot(os.path.join(SHOTS, "web-phone.png"))

        # A write with the token lands in shared memory, and the page shows the outcome.
        token_dir = tempfile.mkdtemp(prefix="page-token-")
        token_file = os.path.join(token_dir, "token")
        token = "page-check-token-0123456789"
        with open(token_file, "w") as f:
            f.write(token + "\n")
        os.chmod(token_file, 0o600)
        rw = browser.Server(BIN, SOURCE, "--allow-writes", "--token-file", token_file)
        servers.append(rw)
        phone.get(rw.url)
        browser.wait("writes live", lambda: state(phone) == "live")
        assert phone.find_element(By.ID, "mode").text == "writes allowed"
        phone.find_element(By.ID, "filter").send_keys("SYS_MODE")
        browser.wait("one row", lambda: [r[0] for r in visible_rows(phone)] == ["SYS_MODE"])
        before = json.loads(plantctl("shm", "get", "SYS_MODE")[1])["value"]
        new = 3 if before != 3 else 4
        phone.find_elements(By.CSS_SELECTOR, "#rows .row")[0].click()
        browser.wait("write field", lambda: phone.find_element(By.ID, "d-write").is_displayed())
        phone.find_element(By.ID, "d-token").send_keys(token)
        field = phone.find_element(By.ID, "d-input")
        field.clear()
        field.send_keys(str(new))
        phone.find_element(By.ID, "d-submit").click()
        outcome = browser.wait("the outcome", lambda: phone.find_element(By.ID, "d-outcome").text)
        assert outcome == f"SYS_MODE: {new} written, was {before}", outcome
        assert json.loads(plantctl("shm", "get", "SYS_MODE")[1])["value"] == new, "the write is in shared memory"
        assert not phone.find_element(By.ID, "d-token-row").is_displayed(), "the token is asked once"
        stored = phone.execute_script("return [localStorage.length, sessionStorage.length, document.cookie]")
        assert stored == [0, 0, ""], f"the token is kept in memory only: {stored}"
        # A refused write says why.
        field.clear()
        field.send_keys("300")
        phone.find_element(By.ID, "d-submit").click()
        browser.wait("a refusal", lambda: "outside" in phone.find_element(By.ID, "d-outcome").text)
        # The trend of the chosen variable is drawn.
        assert phone.find_element(By.ID, "d-trend").is_displayed()
    finally:
        for d in drivers:
            browser.close(d)
        for s in servers:
            try:
                s.stop()
            except Exception:
                pass
        emu.stop()
    print("page: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
