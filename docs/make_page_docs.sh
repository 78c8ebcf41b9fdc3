#!/bin/sh
# Remakes docs/page.png, the README's screenshot of the page with the test
# photo converted: the browser test Page.measure takes it (and the phone-width
# one beside it) in build/web-test/. Run it in the repository's top folder
# after building with -DTONEMILL_WEB=ON and running "npm ci" in web/test.
set -eu
ctest --test-dir build -R '^Page\.measure$' --output-on-failure
convert build/web-test/page-screenshot.png -strip -define png:exclude-chunks=date,time docs/page.png
