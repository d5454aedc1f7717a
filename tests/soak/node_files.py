"""The files of a node directory shared by many caller runs."""

import os

BOARD = "Soak Board"


def write_file(path, data):
    with open(path, "wb") as out:
        out.write(data)


def read_file(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except FileNotFoundError:
        return None


def make_node(directory, announcement=None):
    """A node directory with the caller on standard input/output; the
    announcement is left out when None."""
    os.makedirs(directory, exist_ok=True)
    write_file(os.path.join(directory, "vantrell.ports"), b"# every node's caller is on stdio\nCOM1=stdio\n"
               b"# the sysop's pty, whose session the test made, is the door's terminal\nLOCALSCREEN=ON\n")
    if announcement is not None:
        write_file(os.path.join(directory, "vantrell.txt"), b"".join(line + b"\r\n" for line in announcement))


def write_caller_files(directory, number, caller_name):
    """nodeN.sys (DOOR.SYS) and nodeN.cfg (van20.cfg) for one run; returns
    the configuration's absolute path, the door's argument."""
    lines = [""] * 20
    lines[1], lines[2], lines[3], lines[10], lines[19] = "COM1:", "2400", "8", caller_name, "30"
    drop_path = os.path.join(directory, "node%d.sys" % number)
    write_file(drop_path, "".join(line + "\r\n" for line in lines[1:]).encode())
    config_path = os.path.join(directory, "node%d.cfg" % number)
    config = [BOARD, "Sam", "Sysop", drop_path, "NO", "3"]
    write_file(config_path, "".join(line + "\r\n" for line in config).encode())
    return config_path


def door_environment(**extra):
    env = dict(os.environ)
    for name in ("COMSPEC", "ENV", "LINES", "COLUMNS"):
        env.pop(name, None)
    env.update(TERM="xterm-256color", SHELL="/bin/sh")
    env.update(extra)
    return env
