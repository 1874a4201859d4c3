#!/usr/bin/env python3
"""make_game.py DIR COUNT: writes a game folder of exactly COUNT files, always the same bytes (the
harness's counted_game in tools/e2e/games.py)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import games  # noqa: E402

if __name__ == "__main__":
    games.add_files(sys.argv[1], games.counted_game(int(sys.argv[2])))
