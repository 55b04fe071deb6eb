#!/usr/bin/env python3
"""Korvane's status page in a real browser, for the tests.

Opens URL in headless Chromium and reports what the page shows, one line
whenever it changes:

    module <program> <input file>: <state text>
    banner: <text of the banner, empty when hidden>

Commands on the descriptor named by the second argument, one a line:

    screenshot PATH   saves a screenshot of the whole page (PNG), answers "saved PATH"
    quit              ends the browser and this script
"""

import os
import selectors
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

READ_JS = """
const out = [];
for (const tr of document.querySelectorAll('#modules tbody tr')) {
  const cells = tr.querySelectorAll('td');
  if (cells.length < 2) continue;
  const name = cells[0].firstChild ? cells[0].firstChild.textContent : '';
  const badge = cells[1].querySelector('.state');
  out.push('module ' + name + ': ' + (badge ? badge.textContent + ' [' + badge.className + ']' : ''));
}
const banner = document.getElementById('banner');
out.push('banner: ' + (getComputedStyle(banner).display === 'none' ? '' : banner.textContent));
return out;
"""


def main():
    # The browser's profile lasts as long as the browser.
    with tempfile.TemporaryDirectory(prefix="korvane-chromium-",
                                     ignore_cleanup_errors=True) as profile:
        run(sys.argv[1], profile)


def run(url, profile):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1000,1000",
                     "--user-data-dir=" + profile):
        options.add_argument(argument)
    options.binary_location = os.environ.get("KV_CHROMIUM", "/usr/bin/chromium")
    service = Service(os.environ.get("KV_CHROMEDRIVER", "/usr/bin/chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    try:
        driver.get(url)
        print("opened " + driver.title, flush=True)
        shown = {}
        selector = selectors.DefaultSelector()
        commands = os.fdopen(int(sys.argv[2]), "r")
        selector.register(commands, selectors.EVENT_READ)
        while True:
            try:
                lines = driver.execute_script(READ_JS)
            except WebDriverException as error:
                print("error " + str(error).splitlines()[0], flush=True)
                lines = []
            for line in lines:
                key = line.split(":", 1)[0]
                if shown.get(key) != line:
                    shown[key] = line
                    print(line, flush=True)
            if selector.select(timeout=0.25):
                command = commands.readline()
                if not command or command.strip() == "quit":
                    break
                if command.startswith("screenshot "):
                    path = command.split(" ", 1)[1].strip()
                    height = driver.execute_script(
                        "return document.documentElement.scrollHeight")
                    driver.set_window_size(1000, max(600, min(height + 40, 3000)))
                    driver.save_screenshot(path)
                    print("saved " + path, flush=True)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
