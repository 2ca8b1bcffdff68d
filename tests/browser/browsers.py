"""Real browsers, headless, driven from Python's standard library alone.

Chromium through the DevTools protocol on a pipe (--remote-debugging-pipe),
Firefox through Marionette, its own remote protocol on a local TCP port.
Both offer the same few calls: open a page, evaluate a script in it, click
an element and type into one as a user does (so that the page may start
playing sound), and take a screenshot. A page whose Content-Security-Policy
allows no injected script is still driven: both protocols evaluate their
scripts outside the page's policy.
"""

import base64
import json
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time

WIDTH, HEIGHT = 1400, 900


class BrowserMissing(Exception):
    """The browser is not installed."""


def find_program(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """What the two drivers share: each has js(body, *args)."""

    def wait_for(self, condition, what, timeout=30):
        end = time.monotonic() + timeout
        while True:
            value = self.js('return ' + condition + ';')
            if value:
                return value
            if time.monotonic() > end:
                raise TimeoutError('waited in vain for ' + what)
            time.sleep(0.05)


class Chromium(Browser):
    """Chromium headless, driven through the DevTools protocol on fds 3 and 4."""

    name = 'chromium'

    def __init__(self):
        binary = find_program('chromium', 'chromium-browser', 'google-chrome')
        if binary is None:
            raise BrowserMissing('chromium is not installed')
        self.profile = tempfile.mkdtemp(prefix='brevalt-chromium-')
        to_browser_read, to_browser_write = os.pipe()
        from_browser_read, from_browser_write = os.pipe()

        def on_fds_3_and_4():
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)

        args = [binary, '--headless=new', '--remote-debugging-pipe', '--user-data-dir=' + self.profile,
                '--no-first-run', '--no-default-browser-check', '--disable-gpu', '--mute-audio',
                '--window-size=%d,%d' % (WIDTH, HEIGHT), 'about:blank']
        if os.geteuid() == 0:
            args.insert(1, '--no-sandbox')  # Chromium refuses to run as root with its sandbox
        self.process = subprocess.Popen(args, pass_fds=(to_browser_read, from_browser_write, 3, 4),
                                        preexec_fn=on_fds_3_and_4, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.to_browser = to_browser_write
        self.from_browser = from_browser_read
        self.received = b''
        self.last_id = 0
        self.events = []
        try:
            pages = [t for t in self.call('Target.getTargets')['targetInfos'] if t['type'] == 'page']
            self.session = self.call('Target.attachToTarget', targetId=pages[0]['targetId'],
                                     flatten=True)['sessionId']
            self.page('Page.enable')
            self.page('Runtime.enable')
            self.page('Emulation.setDeviceMetricsOverride', width=WIDTH, height=HEIGHT, deviceScaleFactor=1,
                      mobile=False)
        except Exception:
            self.close()
            raise

    def _read_message(self, timeout):
        end = time.monotonic() + timeout
        while b'\0' not in self.received:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError('chromium did not answer')
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 16)
                if not chunk:
                    raise EOFError('chromium ended')
                self.received += chunk
        message, _, self.received = self.received.partition(b'\0')
        return json.loads(message)

    def call(self, method, session=None, timeout=60, **params):
        self.last_id += 1
        message = {'id': self.last_id, 'method': method, 'params': params}
        if session:
            message['sessionId'] = session
        os.write(self.to_browser, json.dumps(message).encode() + b'\0')
        while True:
            answer = self._read_message(timeout)
            if answer.get('id') == self.last_id:
                if 'error' in answer:
                    raise RuntimeError('%s: %s' % (method, answer['error']))
                return answer['result']
            self.events.append(answer)

    def page(self, method, **params):
        return self.call(method, self.session, **params)

    def open(self, url):
        self.page('Page.navigate', url=url)
        self.wait_for('document.readyState === "complete"', 'the page to load')

    def js(self, body, *args):
        """Runs a function body with `arguments`; returns what it returns."""
        expression = '(function () {\n' + body + '\n}).apply(null, ' + json.dumps(list(args)) + ')'
        result = self.page('Runtime.evaluate', expression=expression, returnByValue=True)
        if 'exceptionDetails' in result:
            raise RuntimeError('script failed: %s' % result['exceptionDetails'])
        return result['result'].get('value')

    def click(self, selector):
        """A mouse click in the middle of the element, as a user makes it."""
        box = self.js('const e = document.querySelector(arguments[0]); if (!e) return null;'
                      'e.scrollIntoView({block: "center"}); const r = e.getBoundingClientRect();'
                      'return [r.left + r.width / 2, r.top + r.height / 2];', selector)
        if box is None:
            raise LookupError('no element ' + selector)
        for kind in ('mouseMoved', 'mousePressed', 'mouseReleased'):
            self.page('Input.dispatchMouseEvent', type=kind, x=box[0], y=box[1], button='left', clickCount=1)

    def type(self, selector, text):
        """Empties the field, then types the text into it."""
        self.click(selector)
        self.js('const e = document.querySelector(arguments[0]); e.select();', selector)
        self.page('Input.dispatchKeyEvent', type='rawKeyDown', key='Backspace', code='Backspace',
                  windowsVirtualKeyCode=8)
        self.page('Input.dispatchKeyEvent', type='keyUp', key='Backspace', code='Backspace', windowsVirtualKeyCode=8)
        if text:
            self.page('Input.insertText', text=text)

    def screenshot(self, path):
        data = self.page('Page.captureScreenshot', format='png')['data']
        with open(path, 'wb') as out:
            out.write(base64.b64decode(data))

    def page_errors(self):
        """The page's uncaught exceptions so far."""
        return [e['params']['exceptionDetails'] for e in self.events if e.get('method') == 'Runtime.exceptionThrown']

    def close(self):
        try:
            self.call('Browser.close', timeout=10)
        except Exception:
            pass
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for fd in (self.to_browser, self.from_browser):
            try:
                os.close(fd)
            except (OSError, AttributeError):
                pass
        shutil.rmtree(self.profile, ignore_errors=True)


class Firefox(Browser):
    """Firefox headless, driven through Marionette."""

    name = 'firefox'
    ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

    def __init__(self):
        binary = find_program('firefox-esr', 'firefox')
        if binary is None:
            raise BrowserMissing('firefox is not installed')
        self.profile = tempfile.mkdtemp(prefix='brevalt-firefox-')
        prefs = {
            'marionette.port': 0,  # any free port, written to MarionetteActivePort
            'browser.shell.checkDefaultBrowser': False,
            'browser.startup.homepage_override.mstone': 'ignore',
            'browser.aboutwelcome.enabled': False,
            'datareporting.policy.dataSubmissionEnabled': False,
            'toolkit.telemetry.reportingpolicy.firstRun': False,
            'app.update.disabledForTesting': True,
            'browser.safebrowsing.malware.enabled': False,
            'browser.safebrowsing.phishing.enabled': False,
            'network.connectivity-service.enabled': False,
            'extensions.update.enabled': False,
            # A machine without a sound card (a CI machine) plays into
            # Firefox's own stand-in for one, as its tests do.
            'media.cubeb.force_mock_context': True,
        }
        with open(os.path.join(self.profile, 'user.js'), 'w') as out:
            for key, value in prefs.items():
                out.write('user_pref(%s, %s);\n' % (json.dumps(key), json.dumps(value)))
        self.process = subprocess.Popen([binary, '--headless', '--marionette', '--no-remote', '--profile',
                                         self.profile, '--width=%d' % WIDTH, '--height=%d' % HEIGHT],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.socket = None
        try:
            port_file = os.path.join(self.profile, 'MarionetteActivePort')
            end = time.monotonic() + 90
            while not (os.path.exists(port_file) and open(port_file).read().strip()):
                if time.monotonic() > end or self.process.poll() is not None:
                    raise RuntimeError('firefox did not start Marionette')
                time.sleep(0.1)
            self.socket = socket.create_connection(('127.0.0.1', int(open(port_file).read())), timeout=120)
            self.received = b''
            self.last_id = 0
            self._read_message()  # the greeting
            self.call('WebDriver:NewSession', capabilities={'alwaysMatch': {'acceptInsecureCerts': False}})
            self.call('WebDriver:SetWindowRect', width=WIDTH, height=HEIGHT)
        except Exception:
            self.close()
            raise

    def _read_message(self):
        while b':' not in self.received:
            self._receive()
        length, _, rest = self.received.partition(b':')
        self.received = rest
        while len(self.received) < int(length):
            self._receive()
        message = self.received[:int(length)]
        self.received = self.received[int(length):]
        return json.loads(message)

    def _receive(self):
        chunk = self.socket.recv(1 << 16)
        if not chunk:
            raise EOFError('firefox ended')
        self.received += chunk

    def call(self, command, **params):
        self.last_id += 1
        data = json.dumps([0, self.last_id, command, params]).encode()
        self.socket.sendall(str(len(data)).encode() + b':' + data)
        while True:
            answer = self._read_message()
            if answer[0] == 1 and answer[1] == self.last_id:
                if answer[2]:
                    raise RuntimeError('%s: %s' % (command, answer[2]))
                return answer[3]

    def open(self, url):
        self.call('WebDriver:Navigate', url=url)
        self.wait_for('document.readyState === "complete"', 'the page to load')

    def js(self, body, *args):
        return self.call('WebDriver:ExecuteScript', script=body, args=list(args))['value']

    def _element(self, selector):
        found = self.call('WebDriver:FindElement', using='css selector', value=selector)['value']
        return found[self.ELEMENT]

    def click(self, selector):
        try:
            self.call('WebDriver:ElementClick', id=self._element(selector))
        except RuntimeError as error:
            raise RuntimeError('clicking %s: %s' % (selector, str(error)[:300])) from None

    def type(self, selector, text):
        """Empties the field with the keys a user presses (Ctrl+A,
        Backspace), then types the text into it."""
        element = self._element(selector)
        # Each call releases the keys it pressed: Control+A, then Backspace.
        self.call('WebDriver:ElementSendKeys', id=element, text='\ue009a')
        self.call('WebDriver:ElementSendKeys', id=element, text='\ue003' + text)

    def screenshot(self, path):
        data = self.call('WebDriver:TakeScreenshot', full=False)['value']
        with open(path, 'wb') as out:
            out.write(base64.b64decode(data))

    def page_errors(self):
        return []  # Marionette reports none; the checks of the page find their traces

    def close(self):
        try:
            if self.socket:
                self.call('Marionette:Quit')
        except Exception:
            pass
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        if self.socket:
            self.socket.close()
        shutil.rmtree(self.profile, ignore_errors=True)


BROWSERS = {'chromium': Chromium, 'firefox': Firefox}
