"""TANDIFEX.COM's start-up on an 8086 and a 286, which DOSBox does not emulate.

The start-up is 8086 code up to its processor check. This runs the real
bytes of the .COM from 100h in a small interpreter of the 8086 instructions
they use, on a processor whose FLAGS behave as an 8086's (bits 12 to 15 always
set), a 286's in real mode (always clear) or a 386's (bits 12 to 14 as set),
with DOS answering 30h, 06h, 4Ch and INT 20h. An instruction it does not
know stops the run: the check must be over before the first 386 one.
"""

FLAGS_ALWAYS = {"8086": (0xF000, 0xF000), "286": (0xF000, 0x0000), "386": (0x8000, 0x0000)}


class Stopped(Exception):
    pass


class Machine:
    def __init__(self, program, cpu, version):
        self.memory = bytearray(0x10000)
        self.memory[0x100:0x100 + len(program)] = program
        self.ip = 0x100
        self.sp = 0xFFFE
        self.regs = {"ax": 0, "bx": 0, "cx": 0, "dx": 0, "si": 0, "di": 0}
        self.zf = self.cf = False
        self.forced_mask, self.forced_value = FLAGS_ALWAYS[cpu]
        self.flags_rest = 0x0002
        self.version = version
        self.output = bytearray()
        self.ended = None  # ("code", n) or ("int20",)

    # ---- registers, memory, stack
    def byte(self):
        value = self.memory[self.ip]
        self.ip = (self.ip + 1) & 0xFFFF
        return value

    def word(self):
        return self.byte() | (self.byte() << 8)

    def rel8(self):
        value = self.byte()
        return value - 0x100 if value & 0x80 else value

    def get8(self, name):
        return (self.regs[name[0] + "x"] >> (8 if name[1] == "h" else 0)) & 0xFF

    def set8(self, name, value):
        full = name[0] + "x"
        shift = 8 if name[1] == "h" else 0
        self.regs[full] = (self.regs[full] & ~(0xFF << shift)) | ((value & 0xFF) << shift)

    def push(self, value):
        self.sp = (self.sp - 2) & 0xFFFF
        self.memory[self.sp] = value & 0xFF
        self.memory[self.sp + 1] = (value >> 8) & 0xFF

    def pop(self):
        value = self.memory[self.sp] | (self.memory[self.sp + 1] << 8)
        self.sp = (self.sp + 2) & 0xFFFF
        return value

    def flags(self):
        value = self.flags_rest | (0x40 if self.zf else 0) | (1 if self.cf else 0)
        return (value & ~self.forced_mask) | self.forced_value

    def set_flags(self, value):
        self.zf = bool(value & 0x40)
        self.cf = bool(value & 1)
        self.flags_rest = value & ~0x41

    def compare(self, left, right, bits):
        self.cf = left < right
        self.zf = ((left - right) & ((1 << bits) - 1)) == 0

    def logic(self, result):
        self.cf = False
        self.zf = (result & 0xFFFF) == 0
        return result & 0xFFFF

    def jump_if(self, condition):
        offset = self.rel8()
        if condition:
            self.ip = (self.ip + offset) & 0xFFFF

    # ---- DOS
    def interrupt(self, number):
        ah = self.get8("ah")
        if number == 0x20:
            self.ended = ("int20",)
        elif number == 0x21 and ah == 0x30:
            self.regs["ax"] = self.version[0] | (self.version[1] << 8)
        elif number == 0x21 and ah == 0x06:
            self.output.append(self.get8("dl"))
        elif number == 0x21 and ah == 0x4C:
            self.ended = ("code", self.get8("al"))
        else:
            raise Stopped(f"INT {number:02X}h AH={ah:02X}h")

    def step(self):
        at = self.ip
        op = self.byte()
        r = self.regs
        if op == 0xFC:                                   # cld
            pass
        elif op in (0xB4, 0xB2):                         # mov ah/dl, imm8
            self.set8("ah" if op == 0xB4 else "dl", self.byte())
        elif op in (0xB8, 0xBE):                         # mov ax/si, imm16
            r["ax" if op == 0xB8 else "si"] = self.word()
        elif op == 0xCD:
            self.interrupt(self.byte())
        elif op == 0x3C:                                 # cmp al, imm8
            self.compare(self.get8("al"), self.byte(), 8)
        elif op == 0x3D:                                 # cmp ax, imm16
            self.compare(r["ax"], self.word(), 16)
        elif op == 0x80 and self.memory[self.ip] == 0xFC:  # cmp ah, imm8
            self.ip += 1
            self.compare(self.get8("ah"), self.byte(), 8)
        elif op == 0x2E and self.memory[self.ip] == 0xA3:  # mov cs:[imm16], ax
            self.ip += 1
            where = self.word()
            self.memory[where] = r["ax"] & 0xFF
            self.memory[where + 1] = r["ax"] >> 8
        elif op == 0x73:
            self.jump_if(not self.cf)
        elif op == 0x72:
            self.jump_if(self.cf)
        elif op == 0x75:
            self.jump_if(not self.zf)
        elif op == 0x74:
            self.jump_if(self.zf)
        elif op == 0xEB:
            self.jump_if(True)
        elif op == 0xE9:                                 # jmp rel16
            offset = self.word()
            self.ip = (self.ip + offset) & 0xFFFF
        elif op == 0xE8:                                 # call rel16
            offset = self.word()
            self.push(self.ip)
            self.ip = (self.ip + offset) & 0xFFFF
        elif op == 0xC3:
            self.ip = self.pop()
        elif op == 0x9C:
            self.push(self.flags())
        elif op == 0x9D:
            self.set_flags(self.pop())
        elif op == 0x50:
            self.push(r["ax"])
        elif op == 0x58:
            r["ax"] = self.pop()
        elif op == 0x25:                                 # and ax, imm16
            r["ax"] = self.logic(r["ax"] & self.word())
        elif op == 0x0D:                                 # or ax, imm16
            r["ax"] = self.logic(r["ax"] | self.word())
        elif op == 0xA9:                                 # test ax, imm16
            self.logic(r["ax"] & self.word())
        elif op == 0xAC:                                 # lodsb
            self.set8("al", self.memory[r["si"]])
            r["si"] = (r["si"] + 1) & 0xFFFF
        elif op == 0x84 and self.memory[self.ip] == 0xC0:  # test al, al
            self.ip += 1
            self.logic(self.get8("al"))
        elif op == 0x88 and self.memory[self.ip] == 0xC2:  # mov dl, al
            self.ip += 1
            self.set8("dl", self.get8("al"))
        else:
            raise Stopped(f"opcode {op:02X}h at {at:04X}h")

    def run(self, limit=20000):
        for _ in range(limit):
            if self.ended:
                return
            self.step()
        raise Stopped("no end")


def run_startup(program, cpu, version):
    """(how it ended, what it wrote): ("code", n), ("int20",), or
    ("stopped", why) where the interpreter met what it does not know."""
    machine = Machine(program, cpu, version)
    try:
        machine.run()
    except Stopped as stop:
        return ("stopped", str(stop)), bytes(machine.output)
    return machine.ended, bytes(machine.output)


def startup_failures(program):
    """The cases and what is wrong with them, as messages."""
    wanted_386 = (("code", 255), b"\r\nRequires a 386 or later\r\n")
    wanted_dos = (("code", 255), b"\r\nRequires DOS 2.10 or later\r\n")
    cases = [
        ("8086", (5, 0), wanted_386),
        ("286", (5, 0), wanted_386),
        ("8086", (2, 10), wanted_386),
        ("8086", (2, 0), wanted_dos),       # the version steps come first
        ("286", (2, 9), wanted_dos),
        ("8086", (1, 0), (("int20",), b"")),
    ]
    failures = []
    for cpu, version, wanted in cases:
        got = run_startup(program, cpu, version)
        if got != wanted:
            failures.append(f"start-up on a {cpu} under DOS {version}: {got!r}, wanted {wanted!r}")
    # On a 386 the check lets it on, past what the interpreter knows,
    # having written nothing.
    ended, output = run_startup(program, "386", (5, 0))
    if ended[0] != "stopped" or output:
        failures.append(f"start-up on a 386: {ended!r} {output!r}, wanted it past the check")
    return failures
