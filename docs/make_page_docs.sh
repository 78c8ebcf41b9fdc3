#!/bin/sh
# Remakes docs/page.png, the README's screenshot of the page with the test
# photo converted: the page's benchmark (web/test/measure.test.mjs) takes it
# (and the phone-width one beside it) in build/web-test/. Run it in the
# repository's top folder after configuring build with -DBUILD_TESTING=ON
# -DTONEMILL_WEB=ON and running "npm ci" in web/test.
set -eu
cmake --build build --target run_page_measure
convert build/web-test/page-screenshot.png -strip -define png:exclude-chunks=date,time docs/page.png
