#!/usr/bin/env python3
"""Headless Chromium at the printer application's web pages, as a person uses them.

The tests' browser: Debian's chromium driven by its chromedriver over the
WebDriver protocol (plain HTTP and JSON on loopback, no client library).
It opens a page, signs in when the page asks for the password, sets form
controls by clicking and typing, presses the form's button, and reports
the page it ends on.

    web_browser.py --profile DIR [--lang LANG] [--password PASSWORD]
                   [--screenshot FILE] URL [STEP ...]

    STEP  NAME=VALUE  sets the control NAME: a checkbox to on or off, the
                      option or radio button with that value, or the text
                      typed into a text, number or password box
          submit      presses the form's submit button and waits for the
                      page that answers (none when the browser's own
                      checks stop the form: see "refused" below)

The profile folder holds everything the browser writes (its profile, a
home, a temporary folder, chromedriver's log); the next run with the same folder keeps the
cookies, as one browser does. The browser goes nowhere but loopback: its
proxy is a closed port with loopback bypassed.

Output, one record a line, fields separated by tabs:
    page     URL TITLE
    banner   TEXT                      the page's message
    control  NAME TYPE LABEL VALUE MIN MAX
                                       LABEL is the row's heading; VALUE of
                                       a checkbox is on or off, of a radio
                                       group its checked button's value
    option   NAME VALUE TEXT SELECTED  each choice of a select or radio group
    refused  NAME MESSAGE              the browser's own check refused it
    text     LINE                      the page as a person reads it
Exit status 0; 1 when the browser failed (the reason on standard error);
2 for a wrong command line.
"""

import argparse
import base64
import json
import os
import select
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# A loaded machine is slow; a browser that hangs is not.
PATIENCE = 120.0
# The key of an element reference in WebDriver's JSON.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class BrowserError(Exception):
    pass


class Driver:
    """A chromedriver process of our own and one browser session in it."""

    def __init__(self, profile, lang):
        self.profile = os.path.abspath(profile)
        self.process = None
        self.port = None
        self.session = None
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        home = os.path.join(self.profile, "home")
        tmp = os.path.join(self.profile, "tmp")
        os.makedirs(home, exist_ok=True)
        os.makedirs(tmp, exist_ok=True)
        env = dict(os.environ, HOME=home, TMPDIR=tmp, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        env.pop("XDG_RUNTIME_DIR", None)
        # With --port=0 chromedriver may pick a number it cannot have on
        # both loopback addresses (another program holds one): it ends,
        # and the next start picks another.
        problems = []
        for _ in range(5):
            # Its own process group, so the browser it starts goes with it.
            self.process = subprocess.Popen(
                [CHROMEDRIVER, "--port=0", "--log-path=" + os.path.join(self.profile, "chromedriver.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                start_new_session=True)
            try:
                self.port = self._read_port()
                break
            except BrowserError as error:
                problems.append(str(error))
                self._stop_driver()
        else:
            raise BrowserError("chromedriver did not start: " + " / ".join(problems))
        args = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--password-store=basic",
                "--user-data-dir=" + os.path.join(self.profile, "chromium"),
                "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=127.0.0.1;localhost",
                "--window-size=1200,1400", "--lang=" + lang, "--accept-lang=" + lang]
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "pageLoadStrategy": "normal",
            "timeouts": {"pageLoad": int(PATIENCE * 1000), "script": int(PATIENCE * 1000)},
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args,
                                   "prefs": {"intl.accept_languages": lang}}}}}
        self.session = self.call("POST", "/session", capabilities)["sessionId"]

    def _read_port(self):
        deadline = time.monotonic() + PATIENCE
        seen = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 1.0)
            if not ready:
                continue
            line = self.process.stdout.readline()
            if not line:
                break
            seen += line
            marker = b"started successfully on port "
            if marker in line:
                return int(line.split(marker)[1].split(b".")[0])
        raise BrowserError(" ".join(seen.decode(errors="replace").split()))

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with self._opener.open(request, timeout=PATIENCE + 30) as reply:
                answer = json.loads(reply.read())
        except urllib.error.HTTPError as error:
            answer = json.loads(error.read() or b"{}")
            value = answer.get("value", {})
            raise BrowserError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message")))
        return answer.get("value")

    def command(self, method, what, body=None):
        return self.call(method, "/session/%s%s" % (self.session, what), body)

    def script(self, source, *args):
        return self.command("POST", "/execute/sync", {"script": source, "args": list(args)})

    def find(self, css):
        found = self.command("POST", "/elements", {"using": "css selector", "value": css})
        return [element[ELEMENT] for element in found]

    def close(self):
        try:
            if self.session is not None:
                self.call("DELETE", "/session/" + self.session)
        except (BrowserError, OSError, ValueError):
            pass
        self._stop_driver()

    def _stop_driver(self):
        if self.process is None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process.stdout.close()
        self.process = None
        # The browser's own processes end a little later; none may outlive
        # us. The test reports any that even SIGKILL leaves.
        for last_resort in (False, True):
            deadline = time.monotonic() + PATIENCE / 2
            while self._browser_processes() and time.monotonic() < deadline:
                time.sleep(0.05)
            for pid in self._browser_processes() if not last_resort else []:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def _browser_processes(self):
        """Our chromedriver's and browser's processes: their command lines name the profile folder."""
        marker = (self.profile + "/").encode()
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit() or int(name) == os.getpid():
                continue
            try:
                with open("/proc/%s/cmdline" % name, "rb") as cmdline:
                    if marker in cmdline.read():
                        found.append(int(name))
            except OSError:
                pass
        return found


def css_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def set_control(driver, name, value):
    controls = driver.find("form [name=%s]" % css_string(name))
    if not controls:
        raise BrowserError("the page has no control named " + name)
    kind = driver.script("return arguments[0].type || arguments[0].tagName.toLowerCase();",
                         {ELEMENT: controls[0]})
    if kind == "checkbox":
        want = value in ("on", "true", "1")
        if driver.command("GET", "/element/%s/selected" % controls[0]) != want:
            driver.command("POST", "/element/%s/click" % controls[0], {})
    elif kind == "radio":
        buttons = driver.find("form [name=%s][value=%s]" % (css_string(name), css_string(value)))
        if not buttons:
            raise BrowserError("%s has no choice %s" % (name, value))
        driver.command("POST", "/element/%s/click" % buttons[0], {})
    elif kind.startswith("select"):
        options = driver.find("form select[name=%s] option[value=%s]" % (css_string(name), css_string(value)))
        if not options:
            raise BrowserError("%s has no choice %s" % (name, value))
        driver.command("POST", "/element/%s/click" % options[0], {})
    else:
        driver.command("POST", "/element/%s/clear" % controls[0], {})
        driver.command("POST", "/element/%s/value" % controls[0], {"text": value})


def wait_for_new_page(driver):
    """Waits until the page the old one was marked in is gone and the new one loaded."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        try:
            if driver.script("return window.kvOldPage === undefined && document.readyState === 'complete';"):
                return
        except BrowserError:
            pass  # between two pages there is no document to ask
        time.sleep(0.05)
    raise BrowserError("no page answered the form")


def submit(driver):
    """Presses the form's button; the controls the browser's own checks refuse, if any."""
    refused = driver.script("""
        const form = document.querySelector('form');
        if (!form) return null;
        window.kvOldPage = true;
        return Array.from(form.elements).filter(e => e.willValidate && !e.checkValidity())
                    .map(e => [e.name, e.validationMessage]);""")
    if refused is None:
        raise BrowserError("the page has no form")
    buttons = driver.find("form [type=submit]")
    if not buttons:
        raise BrowserError("the form has no button")
    driver.command("POST", "/element/%s/click" % buttons[0], {})
    if not refused:
        wait_for_new_page(driver)
    return refused


def is_login_page(driver):
    return driver.script("""
        const form = document.querySelector('form');
        if (!form) return false;
        const fields = Array.from(form.elements).filter(e => e.type !== 'hidden' && e.type !== 'submit');
        return fields.length === 1 && fields[0].name === 'password';""")


REPORT = """
const clean = s => (s || '').replace(/[\\t\\r\\n]+/g, ' ').trim();
const rowLabel = e => {
  const row = e.closest('tr');
  const heading = row ? row.querySelector('th') : null;
  let text = heading ? heading.innerText : (e.closest('label') || {}).innerText;
  return clean(text).replace(/:$/, '');
};
const controls = [];
const seen = new Set();
for (const e of document.querySelectorAll('form input, form select, form textarea')) {
  if (e.type === 'hidden' || e.type === 'submit' || seen.has(e.name)) continue;
  seen.add(e.name);
  const c = {name: e.name, type: e.type || e.tagName.toLowerCase(), label: rowLabel(e),
             value: e.value, min: e.min || '', max: e.max || '', options: []};
  if (e.type === 'checkbox') c.value = e.checked ? 'on' : 'off';
  if (e.type === 'radio') {
    c.value = '';
    for (const r of document.querySelectorAll('form input[type=radio]')) {
      if (r.name !== e.name) continue;
      const label = r.closest('label');
      const image = label ? label.querySelector('img') : null;
      c.options.push([r.value, clean(label ? (label.innerText || (image ? image.alt : '')) : ''), r.checked]);
      if (r.checked) c.value = r.value;
    }
  }
  if (e.tagName === 'SELECT')
    for (const o of e.options) c.options.push([o.value, clean(o.text), o.selected]);
  controls.push(c);
}
return {url: location.href, title: clean(document.title),
        banners: Array.from(document.querySelectorAll('.banner')).map(b => clean(b.innerText)),
        controls: controls, text: document.body ? document.body.innerText : ''};
"""


def field(text):
    return str(text).replace("\t", " ").replace("\r", " ").replace("\n", " ")


def report(driver, refused):
    page = driver.script(REPORT)
    lines = ["page\t%s\t%s" % (field(page["url"]), field(page["title"]))]
    lines += ["banner\t" + field(banner) for banner in page["banners"]]
    for c in page["controls"]:
        lines.append("control\t" + "\t".join(field(c[key]) for key in
                                             ("name", "type", "label", "value", "min", "max")))
        for value, text, selected in c["options"]:
            lines.append("option\t%s\t%s\t%s\t%d" % (field(c["name"]), field(value), field(text),
                                                     1 if selected else 0))
    lines += ["refused\t%s\t%s" % (field(name), field(message)) for name, message in refused]
    lines += ["text\t" + field(line) for line in page["text"].splitlines() if line.strip()]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Headless Chromium at the printer application's pages.")
    parser.add_argument("--profile", required=True)
    parser.add_argument("--lang", default="en-US")
    parser.add_argument("--password")
    parser.add_argument("--screenshot")
    parser.add_argument("url")
    parser.add_argument("steps", nargs="*")
    options = parser.parse_args()
    for step in options.steps:
        if step != "submit" and "=" not in step:
            parser.error("a step is NAME=VALUE or submit, not " + step)

    driver = None
    # The test stops us with SIGTERM: close the browser first.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        os.makedirs(options.profile, exist_ok=True)
        driver = Driver(options.profile, options.lang)
        driver.command("POST", "/url", {"url": options.url})
        if options.password is not None and is_login_page(driver):
            set_control(driver, "password", options.password)
            submit(driver)
        refused = []
        for step in options.steps:
            if step == "submit":
                refused += submit(driver)
            else:
                name, value = step.split("=", 1)
                set_control(driver, name, value)
        if options.screenshot:
            with open(options.screenshot, "wb") as out:
                out.write(base64.b64decode(driver.command("GET", "/screenshot")))
        sys.stdout.write(report(driver, refused))
        return 0
    except (BrowserError, OSError, ValueError, KeyError) as error:
        sys.stderr.write("web_browser.py: %s\n" % error)
        return 1
    finally:
        if driver is not None:
            driver.close()


if __name__ == "__main__":
    sys.exit(main())
