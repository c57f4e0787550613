#!/bin/sh
# Stands in for a program that never finishes.
exec sleep 120
