#!/usr/bin/env python3
"""make_versions.py DIR VERSION: writes version 1, 2 or 3 of the small game whose files change the
ways patches care about (the harness's versions_game in tools/e2e/games.py, which tells them).
  shift DIR OLD_MB INSERT_MB (instead of a version): DIR/old.pak of OLD_MB MiB of noise, and
                       DIR/new.pak, the same after INSERT_MB MiB of other noise
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import games  # noqa: E402

if __name__ == "__main__":
    if sys.argv[1] == "shift":
        games.add_files(sys.argv[2], games.shift_pair(int(sys.argv[3]), int(sys.argv[4])))
    else:
        games.add_files(sys.argv[1], games.versions_game(int(sys.argv[2])))
