#!/bin/sh
# Runs a Windows program under Wine with standard input from /dev/null, so no
# test ever waits on the terminal or on whatever standard input CTest has.
exec wine "$@" < /dev/null
