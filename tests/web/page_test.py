#!/usr/bin/env python3
"""The colourway page in a real browser.

Starts `qorva serve` on a free loopback port over the bundled sample, drives a headless
chromium through chromedriver, and checks that the pictures the page shows are the ones a
direct render of the same items writes, that the address reproduces a picture, that a failed
render shows the server's reason and leaves the page working, and that the page can be used
with the keyboard alone. It writes a desktop and a phone screenshot into the output folder.

    page_test.py --qorva PATH/qorva --out FOLDER [unittest arguments]

The browser is `chromium` and the driver `chromedriver` on PATH, or the programs named by
QORVA_CHROMIUM and QORVA_CHROMEDRIVER.
"""

import argparse
import base64
import json
import os
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

# The browser and everything started here talk to loopback addresses only; a proxy from the
# environment must not see them.
for variable in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
    os.environ.pop(variable, None)
os.environ["no_proxy"] = os.environ["NO_PROXY"] = "127.0.0.1,localhost"

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as missing:  # pragma: no cover - depends on the machine
    sys.exit(f"page test: the selenium module is missing ({missing}); "
             "install Debian's python3-selenium (./build.sh test does)")

QORVA = None
OUT = None
WAIT_SECONDS = 30  # for any one picture or answer; a render of the sample takes well under one


def find_program(variable, *names):
    named = os.environ.get(variable)
    if named:
        return named if os.access(named, os.X_OK) else None
    for name in names:
        found = shutil.which(name) or shutil.which(name, path="/usr/bin:/usr/lib/chromium")
        if found:
            return found
    return None


def run(arguments, timeout=120):
    done = subprocess.run(arguments, capture_output=True, timeout=timeout, text=True)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(arguments)} exited {done.returncode}: {done.stderr}")
    return done.stdout


class Server:
    """A real `qorva serve` on a free loopback port, its log in a file."""

    def __init__(self, settings, log_path):
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            [QORVA, "serve", "--settings", settings, "--listen", "127.0.0.1:0", "--workers", "2"],
            stdout=subprocess.PIPE, stderr=self.log)
        self.port = self._read_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def _read_port(self):
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        text = b""
        while selector.select(timeout=WAIT_SECONDS):
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                break
            text += chunk
            for line in text.decode(errors="replace").splitlines():
                marker = "listening on http://127.0.0.1:"
                if marker in line:
                    return int(line.split(marker)[1].split()[0].strip("/"))
        self.stop()
        raise AssertionError(f"qorva serve named no port; it wrote {text!r}")

    def get_json(self, path):
        with self.opener.open(self.base + path, timeout=WAIT_SECONDS) as answer:
            return json.load(answer)

    def post_json(self, path, body):
        request = urllib.request.Request(self.base + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        try:
            with self.opener.open(request, timeout=WAIT_SECONDS) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as failure:
            return failure.code, failure.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log.close()


def start_browser(profile):
    chromium = find_program("QORVA_CHROMIUM", "chromium", "chromium-browser")
    driver_path = find_program("QORVA_CHROMEDRIVER", "chromedriver")
    if not chromium or not driver_path:
        raise AssertionError(
            "page test: chromium and chromedriver are needed (Debian's chromium and chromium-driver, "
            "which ./build.sh test installs), or QORVA_CHROMIUM and QORVA_CHROMEDRIVER naming them; "
            f"found browser {chromium!r}, driver {driver_path!r}")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--no-proxy-server", "--window-size=1280,900",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        # The browser's sandbox cannot start as root; any other user keeps it.
        options.add_argument("--no-sandbox")
    # An explicit driver path: selenium looks for nothing and downloads nothing.
    service = Service(executable_path=driver_path, log_path=os.path.join(OUT, "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(WAIT_SECONDS)
    driver.set_script_timeout(WAIT_SECONDS)
    return driver


# Reads the picture on screen: its bytes, and its pixels next to those of `reference` (a JPEG,
# base64) after the browser decoded both.
COMPARE_SCRIPT = """
const [referenceText, done] = arguments;
(async () => {
  const img = document.getElementById('picture');
  const shown = new Uint8Array(await (await fetch(img.src)).arrayBuffer());
  const pixelsOf = (source, width, height) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(source, 0, 0);
    return context.getImageData(0, 0, width, height).data;
  };
  const reference = Uint8Array.from(atob(referenceText), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([reference], { type: 'image/jpeg' }));
  const result = { shownWidth: img.naturalWidth, shownHeight: img.naturalHeight,
                   referenceWidth: bitmap.width, referenceHeight: bitmap.height, differing: -1 };
  if (result.shownWidth === bitmap.width && result.shownHeight === bitmap.height) {
    const a = pixelsOf(img, bitmap.width, bitmap.height);
    const b = pixelsOf(bitmap, bitmap.width, bitmap.height);
    let differing = 0;
    for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) differing += 1;
    result.differing = differing;
  }
  let text = '';
  for (let i = 0; i < shown.length; i += 0x8000) text += String.fromCharCode(...shown.subarray(i, i + 0x8000));
  result.shownBytes = btoa(text);
  return result;
})().then(done, (failure) => done({ failure: String(failure) }));
"""


class ColourwayPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="qorva-page-")
        folder = os.path.join(cls.scratch.name, "sample")
        run([QORVA, "make-sample", folder])
        cls.folder = folder
        cls.settings = os.path.join(folder, "sim.ini")
        # A second document to pick from, listed before the sample.
        shutil.copy(os.path.join(folder, "in", "sample.qlw"), os.path.join(folder, "in", "another.qlw"))
        cls.references = {}
        cls.server = Server(cls.settings, os.path.join(OUT, "serve.log"))
        try:
            cls.description = cls.server.get_json("/v1/documents/sample.qlw")
            cls.browser = start_browser(os.path.join(cls.scratch.name, "profile"))
        except BaseException:
            cls.server.stop()
            cls.scratch.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.browser.quit()
        finally:
            cls.server.stop()
            cls.scratch.cleanup()

    # ---- helpers ----

    def takes(self, layer):
        return [g["index"] for g in self.description["layers"][layer]["grids"] if g["hasDesign"]]

    def item(self, file, layer, dpi=0):
        return {"file": file, "dpi": dpi, "layer": layer, "grids": self.takes(layer)}

    def reference(self, items):
        """The JPEG a direct render of `items` writes at the sample settings' 800 x 600."""
        key = json.dumps(items, sort_keys=True)
        if key not in self.references:
            number = str(len(self.references) + 1)
            fields = [f"{i['file']};{i['dpi']};{i['layer']};{','.join(map(str, i['grids']))}" for i in items]
            run([QORVA, "render", "--settings", self.settings, " ".join([number, "0", "sample.qlw"] + fields)])
            with open(os.path.join(self.folder, "out-sim", number + ".jpg"), "rb") as picture:
                self.references[key] = picture.read()
        return self.references[key]

    def page_state(self):
        return self.browser.execute_script(
            "return {state: document.body.dataset.state, shown: document.getElementById('figure').dataset.shown,"
            " error: document.getElementById('error').hidden ? '' : document.getElementById('error').innerText};")

    def wait_for(self, condition, what):
        try:
            return WebDriverWait(self.browser, WAIT_SECONDS, poll_frequency=0.05).until(lambda _: condition())
        except TimeoutException:
            self.fail(f"no {what} within {WAIT_SECONDS} s; the page says {self.page_state()}")

    def wait_for_picture(self, document, items, width, height):
        def shown():
            state = self.page_state()
            if state["state"] != "ready" or not state["shown"]:
                return False
            request = json.loads(state["shown"])
            return (request["document"], request["designs"], request["width"], request["height"]) == (
                document, items, width, height)
        self.wait_for(shown, f"picture of {document} {items} at {width} x {height}")

    def assert_shows(self, items):
        """The picture on screen equals the direct render of `items`, in bytes and in pixels."""
        self.wait_for_picture("sample.qlw", items, 800, 600)
        reference = self.reference(items)
        result = self.browser.execute_async_script(COMPARE_SCRIPT, base64.b64encode(reference).decode())
        self.assertNotIn("failure", result, result.get("failure"))
        self.assertEqual((result["shownWidth"], result["shownHeight"]), (800, 600))
        self.assertEqual(result["differing"], 0, f"{result['differing']} channel values differ")
        self.assertEqual(base64.b64decode(result["shownBytes"]), reference)

    def open_page(self, query=""):
        self.browser.get(self.server.base + "/" + query)
        self.wait_for(lambda: self.page_state()["state"] in ("ready", "failed"), "first picture")

    def choose_design(self, layer, file):
        label = self.browser.find_element(
            By.XPATH, f"//fieldset[@data-layer='{layer}']//div[@class='design'][input[@value='{file}']]/label")
        label.click()

    def query(self):
        return self.browser.execute_script("return window.location.search")

    # ---- tests ----

    def test_picks_document_and_designs_and_shows_the_direct_render(self):
        self.open_page()
        self.assertEqual(Select(self.browser.find_element(By.ID, "document")).first_selected_option.text,
                         "another.qlw")
        # The document's own size first, with no design chosen.
        self.wait_for_picture("another.qlw", [], self.description["width"], self.description["height"])
        Select(self.browser.find_element(By.ID, "document")).select_by_value("sample.qlw")
        self.wait_for_picture("sample.qlw", [], self.description["width"], self.description["height"])
        # Every layer that takes a design offers each design with its thumbnail.
        offering = sum(1 for layer in self.description["layers"] if any(g["hasDesign"] for g in layer["grids"]))
        designs = len(self.server.get_json("/v1/designs")["designs"])
        self.assertGreater(offering * designs, 0)
        self.wait_for(lambda: self.browser.execute_script(
            "return [...document.querySelectorAll('img.thumb')].filter((t) => t.complete"
            " && (t.naturalWidth === 96 || t.naturalHeight === 96)).length;") == offering * designs, "thumbnail of every design")
        Select(self.browser.find_element(By.ID, "size")).select_by_value("800")
        self.wait_for_picture("sample.qlw", [], 800, 600)

        self.choose_design(0, "stripes.tex")
        self.assert_shows([self.item("stripes.tex", 0)])
        self.choose_design(0, "damask.png")
        self.assert_shows([self.item("damask.png", 0)])
        self.assertEqual(self.query(), "?document=sample.qlw&layer0=damask.png&width=800")

        # The download button saves the picture on screen under a name that says what it is.
        saved = self.browser.execute_script(
            "const saved = [];"
            "HTMLAnchorElement.prototype.click = function () { saved.push([this.href, this.download]); };"
            "document.getElementById('download').click();"
            "return [saved, document.getElementById('picture').src];")
        self.assertEqual(saved[0], [[saved[1], "sample-damask-800x600.jpg"]])

        # Opened fresh, the address gives the same picture.
        address = self.browser.current_url
        self.browser.get("about:blank")
        self.browser.get(address)
        self.assert_shows([self.item("damask.png", 0)])
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, "input[name=design0]:checked")
                         .get_attribute("value"), "damask.png")

    def test_address_with_two_layers_and_a_resolution(self):
        self.open_page("?document=sample.qlw&layer0=stripes.tex&dpi0=150&layer1=damask.png&width=800")
        self.assert_shows([self.item("stripes.tex", 0, dpi=150), self.item("damask.png", 1)])
        self.assertEqual(self.query(), "?document=sample.qlw&layer0=stripes.tex&dpi0=150&layer1=damask.png&width=800")

    def test_failed_render_shows_the_reason_and_the_page_goes_on(self):
        # A design no reader takes, in the folder for this test only: the screenshots show
        # the sample's own designs.
        broken = os.path.join(self.folder, "designs", "broken.tex")
        with open(broken, "wb") as file:
            file.write(b"PT not a design at all")
        self.addCleanup(os.remove, broken)
        self.open_page("?document=sample.qlw&layer0=stripes.tex&width=800")
        self.assert_shows([self.item("stripes.tex", 0)])
        status, body = self.server.post_json("/v1/render", {
            "document": "sample.qlw", "designs": [self.item("broken.tex", 0)], "width": 800, "height": 600,
            "format": "jpeg", "quality": 75})
        self.assertEqual(status, 422)
        reason = json.loads(body)["reason"]

        self.choose_design(0, "broken.tex")
        self.wait_for(lambda: self.page_state()["state"] == "failed", "failure")
        error = self.page_state()["error"]
        self.assertIn(reason, error)
        self.assertIn("422", error)
        self.assertIn("layer0=broken.tex", self.query())
        self.wait_for(lambda: self.browser.find_elements(
            By.XPATH, "//div[@class='design'][input[@value='broken.tex']]//span[contains(@class, 'no-thumb')]"),
            "sign of a design without a thumbnail")

        self.choose_design(0, "damask.png")
        self.assert_shows([self.item("damask.png", 0)])
        self.assertEqual(self.page_state()["error"], "")

    def test_keyboard_alone_reaches_every_choice(self):
        self.open_page("?document=sample.qlw&width=800")
        self.wait_for_picture("sample.qlw", [], 800, 600)
        unlabelled = self.browser.execute_script(
            "return [...document.querySelectorAll('input, select, button')]"
            ".filter((c) => c.labels.length === 0 && !c.textContent.trim())"
            ".map((c) => c.outerHTML);")
        self.assertEqual(unlabelled, [])

        # Tab from the top of the page until the first layer's designs have the focus, then
        # the arrow keys move the choice, as in any group of radio buttons.
        body = self.browser.find_element(By.TAG_NAME, "body")
        body.click()
        reached = []
        for _ in range(40):
            self.browser.switch_to.active_element.send_keys(Keys.TAB)
            focused = self.browser.switch_to.active_element
            reached.append(focused.get_attribute("id"))
            if focused.get_attribute("name") == "design0":
                break
        self.assertIn("document", reached)
        self.assertIn("size", reached)
        self.assertEqual(self.browser.switch_to.active_element.get_attribute("name"), "design0", reached)
        files = [""] + self.server.get_json("/v1/designs")["designs"]
        target = files.index("stripes.tex")
        for _ in range(target):
            self.browser.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
        self.assert_shows([self.item("stripes.tex", 0)])
        # Grids and resolution are reached with Tab as well.
        self.browser.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(self.browser.switch_to.active_element.get_attribute("class"), "grid")

    def test_screenshots_at_desktop_and_phone_size(self):
        shots = os.path.join(OUT, "screenshots")
        os.makedirs(shots, exist_ok=True)
        sample = "?document=sample.qlw&layer0=stripes.tex&dpi0=150&layer1=damask.png&width=800"
        items = [self.item("stripes.tex", 0, dpi=150), self.item("damask.png", 1)]
        try:
            for name, width, height in (("page-desktop.png", 1280, 860), ("page-phone.png", 390, 844)):
                self.browser.set_window_size(width, height)
                self.open_page(sample)
                self.wait_for_picture("sample.qlw", items, 800, 600)
                # Nothing of the page may stick out sideways on either size.
                overflow = self.browser.execute_script(
                    "return document.documentElement.scrollWidth - document.documentElement.clientWidth;")
                self.assertLessEqual(overflow, 0, name)
                self.assertTrue(self.browser.save_screenshot(os.path.join(shots, name)))
        finally:
            self.browser.set_window_size(1280, 900)


def main():
    global QORVA, OUT
    parser = argparse.ArgumentParser()
    parser.add_argument("--qorva", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    QORVA = os.path.abspath(args.qorva)
    OUT = os.path.abspath(args.out)
    os.makedirs(OUT, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
