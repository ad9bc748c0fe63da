#!/usr/bin/env python3
"""What a screen reader hears from the varlens window, read through the accessibility bus (AT-SPI)
as one reads it: the outcome of a write announced as the status line's new name, and a value
cell's type and range as its description.

usage: atspi_test.py ATSPI_WINDOW

Starts its own X server (Xvfb), session bus and accessibility bus, so nothing of the desktop it
runs on is touched; ATSPI_WINDOW is tests/viewer/atspi_window.cpp's program.
"""
import os
import subprocess
import sys
import tempfile
import time

TIMEOUT = 20.0


def start_x():
    """Xvfb on a display number it picks itself; (process, ":N")."""
    read, write = os.pipe()
    x = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=[write],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        raise SystemExit("Xvfb did not start")
    return x, ":" + number


def start_session_bus():
    """A private session bus; (process, address). The accessibility bus is started on it by
    D-Bus activation when the first client asks for it."""
    bus = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    address = bus.stdout.readline().strip()
    if not address:
        raise SystemExit("dbus-daemon did not start")
    return bus, address


def main():
    window_program = sys.argv[1]
    procs = []
    try:
        x, display = start_x()
        procs.append(x)
        bus, address = start_session_bus()
        procs.append(bus)
        runtime = tempfile.mkdtemp(prefix="varlens-atspi-")
        os.environ.update(
            DISPLAY=display,
            DBUS_SESSION_BUS_ADDRESS=address,
            XDG_RUNTIME_DIR=runtime,
            QT_QPA_PLATFORM="xcb",
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
        )
        # The bindings connect to the buses of the environment they are imported in.
        import pyatspi
        from gi.repository import GLib

        window = subprocess.Popen(
            [window_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        procs.append(window)
        if window.stdout.readline().strip() != "ready":
            raise SystemExit("the window program did not start")

        app = None
        deadline = time.monotonic() + TIMEOUT
        while app is None and time.monotonic() < deadline:
            desktop = pyatspi.Registry.getDesktop(0)
            for a in desktop:
                if a is not None and a.name == os.path.basename(window_program):
                    app = a
            if app is None:
                time.sleep(0.2)
        if app is None:
            raise SystemExit("the window is not on the accessibility bus")

        def find(pred):
            found = pyatspi.findDescendant(app, pred)
            if found is None:
                raise SystemExit("not found on the accessibility bus")
            return found

        failures = []

        def check(what, got, want):
            if got != want:
                failures.append(f"{what}: got {got!r}, want {want!r}")

        line = find(lambda a: a.name == "write outcome")

        # The announcements: a name change of the status line for each outcome, in order.
        heard = []
        loop = GLib.MainLoop()

        def on_name(event):
            # As a screen reader does: the changed object's name is read when it is announced.
            if event.source == line:
                heard.append(event.source.name)

        pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
        writes = [
            ("WATER_SETPOINT", "150.5", "WATER_SETPOINT: 150.5 written, was 182.5"),
            (
                "IORSH_AO_01",
                "70000",
                "IORSH_AO_01: 70000 is outside 0..65535 of an unsigned 16-bit cell; nothing written",
            ),
        ]
        expected = [w[2] for w in writes]
        pending = list(writes)

        def next_write():
            if pending:
                name, text, _ = pending.pop(0)
                window.stdin.write(f"{name} {text}\n")
                window.stdin.flush()
                return True
            return False

        def poll():
            if heard[-len(expected):] == expected or time.monotonic() > deadline:
                loop.quit()
                return False
            return True

        deadline = time.monotonic() + TIMEOUT
        # The toolkit learns of the listener through the registry before it sends the event.
        GLib.timeout_add(500, next_write)
        GLib.timeout_add(1500, next_write)
        GLib.timeout_add(50, poll)
        loop.run()
        pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")
        check("announced", heard[-len(expected):], expected)
        check("status line's name", line.name, expected[-1])
        if not line.description.startswith("at "):
            failures.append(f"status line's description {line.description!r} tells no time")

        # A value cell: its value as the name, the cell's type and range as the description.
        table = find(lambda a: a.getRole() == pyatspi.ROLE_TABLE and a.name == "variables").queryTable()
        rows = {table.getAccessibleAt(r, 0).name: r for r in range(table.nRows)}
        cases = [
            ("WATER_SETPOINT", "150.5", "type D: 64-bit real cell"),
            ("SYS_MODE", "3", "type B: unsigned 8-bit cell, 0..255"),
            ("IORSH_AO_01", "4000", "type W: unsigned 16-bit cell, 0..65535"),
        ]
        for name, value, description in cases:
            if name not in rows:
                failures.append(f"no row {name} on the accessibility bus")
                continue
            cell = table.getAccessibleAt(rows[name], 1)
            check(f"{name} value", cell.name, value)
            check(f"{name} description", cell.description, description)

        for f in failures:
            print("FAIL " + f)
        if failures:
            return 1
        print("the window's outcome, announcements and cell descriptions reach the accessibility bus")
        return 0
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                if p.stdin:
                    p.stdin.close()
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


if __name__ == "__main__":
    sys.exit(main())
