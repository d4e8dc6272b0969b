"""Texts that the end-to-end tests of the other builds (wine, DOSBox) share."""

EXPECTED_USAGE = (b" TANDIFEX - lynx configuration stripper\r\n"
                  b" \r\n"
                  b"- Strips lynx config files of comment and blank lines.\r\n"
                  b"- lynx speedup for Bobcat and Lynx386\r\n"
                  b" \r\n"
                  b" Syntax: TANDIFEX [source file]\r\n"
                  b" TANDIFEX lynx386.cfg\r\n"
                  b" Creates a new file called STRIPPED.CFG\r\n"
                  b" \r\n")


def random_dos_text(rng):
    """A text of the kinds a configuration file holds and a few it should not."""
    pieces = []
    for _ in range(rng.randint(0, 120)):
        kind = rng.random()
        if kind < 0.25:
            line = "#" + "".join(rng.choice("abc =#\t") for _ in range(rng.randint(0, 40)))
        elif kind < 0.35:
            line = "".join(rng.choice(" \t#x") for _ in range(rng.randint(0, 3)))
        elif kind < 0.9:
            line = "".join(rng.choice("ABCDEFGHIJ_klmnop:=/.\\ 0123456789")
                           for _ in range(rng.randint(0, 90)))
        else:
            line = "".join(chr(rng.randint(1, 255)) for _ in range(rng.randint(0, 700)))
        end = rng.choices(["\r\n", "\n", "\r", "\x1a\r\n", ""], [85, 6, 4, 2, 3])[0]
        pieces.append((line + end).encode("latin-1"))
    return b"".join(pieces)
