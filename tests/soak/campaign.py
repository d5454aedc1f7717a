"""The run that soak.py and faults.py share: the common options, the seed,
the work directory, the phases in turn and the hunt for left-over processes."""

import argparse
import os
import random
import shutil
import tempfile
import time

from processes import leftover_processes


def parser(description):
    """An option parser with --binary; main() adds --seed, --patience and --keep."""
    options = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    options.add_argument("--binary", required=True, help="the built vantrell program")
    return options


def main(name, options, phases_of):
    """Parses the command line and runs the phases that phases_of(args) gives,
    each called as phase(work, rng), in a fresh work directory. Fails when a
    phase fails or a process is left behind; the directory is then kept, as it
    is with --keep. Returns the exit status."""
    options.add_argument("--seed", type=int, help="random seed (printed; random when not given)")
    options.add_argument("--patience", type=float, default=60.0, help="seconds any one wait may take")
    options.add_argument("--keep", action="store_true", help="keep the work directory")
    args = options.parse_args()
    args.binary = os.path.abspath(args.binary)
    phases = phases_of(args)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print("%s: seed %d (rerun with --seed %d)" % (name, seed, seed), flush=True)
    rng = random.Random(seed)

    work = tempfile.mkdtemp(prefix="vantrell-%s-%d-" % (name, os.getpid()))
    passed = True
    try:
        for phase in phases:
            passed &= phase(work, rng)
        time.sleep(0.2)
        leftovers = leftover_processes(work)
        if leftovers:
            print("  FAILED processes left behind: " + ", ".join(leftovers), flush=True)
            passed = False
    finally:
        if passed and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("%s: work directory kept: %s" % (name, work), flush=True)
    return 0 if passed else 1
