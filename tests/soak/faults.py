#!/usr/bin/env python3
"""Fault tests of the built door, each at a random moment:

  carrier         the caller hangs up during a plain run, a chat, or a shell
                  escape; the door must end with 0 and the carrier notice
  signals         SIGHUP, SIGTERM or SIGINT during a caller run
  utilities       a signal to SETUP or TEXT before the last answer; the old
                  file must survive untouched
  stalled-caller  a caller who stops reading a long announcement; F10 must
                  still end the call, and the blocked door must not spin
"""

import os
import signal
import sys
import time

# The helper modules beside this script are imported without leaving
# compiled copies in the source tree.
sys.dont_write_bytecode = True

import campaign
from expected import CHAT_ACTIVE, PROMPT_END, caller_bytes, describe_difference, visible
from node_files import door_environment, read_file, write_file
from processes import CLOCK_TICKS, catches_signal
from trials import (Failure, Node, Scheduler, check_carrier_screen, check_modes, check_received,
                    check_received_part, check_status, hang_up_caller, prompt_arrived, summary)

ANNOUNCEMENT = [b"Tonight: fault drills on every node.", b"", b"\xb2\xb2 stay calm \xb2\xb2"] + \
               [b"Drill line %d." % n for n in range(1, 13)]
OLD_LOG = b"Vantrell Door ERROR 57 at line 0 on 01-02-2025 at 03:04:05\r\n"

F7 = b"\x1b[18~"
F10 = b"\x1b[21~"
ALT_D = b"\x1bd"
SHELL_PROMPT = b"soak-shell$ "

SIGNALS = [signal.SIGHUP, signal.SIGTERM, signal.SIGINT]


def printable_bytes(rng, low=1, high=6):
    return bytes(rng.randint(32, 126) for _ in range(rng.randint(low, high)))


def sysop_letters(rng):
    return bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz 0123456789") for _ in range(rng.randint(1, 6)))


# --- Carrier loss ------------------------------------------------------------

def chat_hang_up(node, number, rng):
    typing = [("caller", printable_bytes(rng)) for _ in range(rng.randint(1, 4))]
    typing += [("sysop", sysop_letters(rng)) for _ in range(rng.randint(1, 4))]
    rng.shuffle(typing)
    typing.insert(rng.randint(0, len(typing)), ("hang-up", b""))
    pauses = [rng.uniform(0, 0.05) for _ in typing]

    def body(task):
        run = node.start(task, number)
        yield task.until(prompt_arrived(run), "the ENTER prompt")
        run.type_local(F7)
        yield task.until(lambda: CHAT_ACTIVE in run.received, "the chat to reach the caller")
        for (who, data), pause in zip(typing, pauses):
            if who == "hang-up":
                run.hang_up()
            elif who == "caller":
                run.send_caller(data)
            else:
                run.type_local(data)
            yield task.sleep(pause)
        yield task.hung_up_end(run)
        check_status(run, [0])
        check_carrier_screen(run)
        check_modes(run)
    return body


def shell_hang_up(node, number, rng):
    hang_up_first = rng.random() < 0.5
    first_pause, second_pause = rng.uniform(0, 0.2), rng.uniform(0, 0.2)
    env = door_environment(PS1=SHELL_PROMPT.decode())

    def body(task):
        run = node.start(task, number, env=env)
        yield task.until(prompt_arrived(run), "the ENTER prompt")
        mark = len(run.local_output)
        run.type_local(ALT_D)
        yield task.until(lambda: SHELL_PROMPT in run.local_output[mark:], "the shell's prompt")
        yield task.sleep(first_pause)
        if hang_up_first:
            run.hang_up()
            yield task.sleep(second_pause)
            run.type_local(b"exit\r")
        else:
            run.type_local(b"exit\r")
            yield task.sleep(second_pause)
            run.hang_up()
        yield task.hung_up_end(run)
        check_status(run, [0])
        check_carrier_screen(run)
        check_modes(run)
    return body


def carrier_phase(args, work, rng):
    node = Node(os.path.join(work, "carrier"), args.binary, ANNOUNCEMENT)
    log_path = os.path.join(node.directory, "vantrell.err")
    write_file(log_path, OLD_LOG)
    announcement = read_file(os.path.join(node.directory, "vantrell.txt"))
    scheduler = Scheduler(patience=args.patience, parallel=args.parallel)
    kinds = [("caller", hang_up_caller), ("chat", chat_hang_up), ("shell", shell_hang_up)]
    for number in range(1, args.trials + 1):
        name, make = kinds[(number - 1) % len(kinds)]
        scheduler.add("trial %d (%s)" % (number, name), make(node, number, rng))
    passed = summary("faults/carrier", scheduler.run(), "trials")
    return check_untouched(node.directory, {"vantrell.err": OLD_LOG, "vantrell.txt": announcement}) and passed


def check_untouched(directory, files):
    intact = True
    for name, expected in files.items():
        got = read_file(os.path.join(directory, name))
        if got != expected:
            print("  FAILED %s changed: %s" % (name, describe_difference(got or b"", expected)), flush=True)
            intact = False
    return intact


# --- Termination signals during a caller run --------------------------------------

def signalled_caller(node, number, rng, signal_number, tally):
    # Often during start-up and the opening, else at the prompt or later.
    signal_after = rng.choice([rng.uniform(0, 0.03), rng.uniform(0, 0.4)])
    enter_after = rng.uniform(0, 0.3) if rng.random() < 0.6 else None

    def body(task):
        run = node.start(task, number)
        # Before its handlers are in place a signal simply kills a program.
        yield task.until(lambda: catches_signal(run.pid, signal_number) or not run.alive(),
                         "the door's signal handlers")
        signal_at = time.monotonic() + signal_after
        prompt_at = None
        signalled = False
        entered = enter_after is None
        deadline = signal_at + task.scheduler.patience
        while run.alive() and not (signalled and entered):
            now = time.monotonic()
            if now > deadline:
                raise Failure("timed out waiting for the ENTER prompt")
            if prompt_at is None and run.received.endswith(PROMPT_END):
                prompt_at = now
            if not entered and prompt_at is not None and now >= prompt_at + enter_after:
                run.send_caller(b"\r")
                entered = True
            if not signalled and now >= signal_at:
                run.signal(signal_number)
                signalled = True
            yield task.sleep(0.002)
        yield task.exited(run)
        complete = caller_bytes(ANNOUNCEMENT, b"" if enter_after is not None else None)
        outcome = "finished first" if run.status == 0 else "ended by the signal"
        tally[outcome] = tally.get(outcome, 0) + 1
        if run.status == 0:
            if enter_after is None:
                raise Failure("exit status 0 with no ENTER from the caller and signal %d sent" % signal_number)
            check_received(run, complete)
        else:
            check_status(run, [128 + signal_number])
            check_received_part(run, complete)
        check_modes(run)
    return body


def signal_phase(args, work, rng):
    node = Node(os.path.join(work, "signals"), args.binary, ANNOUNCEMENT)
    announcement = read_file(os.path.join(node.directory, "vantrell.txt"))
    scheduler = Scheduler(patience=args.patience, parallel=args.parallel)
    tally = {}
    for number in range(1, args.signal_trials + 1):
        signal_number = SIGNALS[(number - 1) % len(SIGNALS)]
        scheduler.add("trial %d (%s)" % (number, signal.Signals(signal_number).name),
                      signalled_caller(node, number, rng, signal_number, tally))
    passed = summary("faults/signals", scheduler.run(), "trials", tally)
    intact = check_untouched(node.directory, {"vantrell.txt": announcement})
    if os.path.exists(os.path.join(node.directory, "vantrell.err")):
        print("  FAILED a signal left a failure in vantrell.err: " +
              visible(read_file(os.path.join(node.directory, "vantrell.err"))), flush=True)
        intact = False
    return passed and intact


# --- Signals to the utilities ----------------------------------------------------

OLD_CONFIG = b"Old Board\r\nOld\r\nSysop\r\nC:\\WC\\DOOR.SYS\r\nNO\r\n3\r\n"
OLD_ANNOUNCEMENT = b"".join(b"Old announcement line %d\r\n" % n for n in range(1, 11))


def setup_answers(rng):
    lock = rng.choice(["Y", "N"])
    questions = [("Enter your BBS name: ?", "Night Owl BBS"), ("SYSOP First Name:?", "Ann"),
                 ("SYSOP Last Name:?", "Smith"), ("Enter PATH to data file:?", "/bbs/node1/DOOR.SYS"),
                 ("Do you want to lock your COM port (Y/N):?", lock)]
    if lock == "Y":
        questions.append(("What baud rate to lock at (19200 MAX):?", "19200"))
    questions.append(("What version of WILDCAT! are you using (2 or 3):?", "3"))
    return questions


def text_answers(rng):
    return [("%2d:" % n, "New line %d %s" % (n, printable_bytes(rng, 0, 20).decode().replace(";", "")))
            for n in range(1, 11)]


def shows_prompt(run, prompt):
    return lambda: any(row.startswith(prompt) or row.endswith(prompt) for row in run.screen.text_rows())


def utility_trial(directory, binary, utility, signal_number, rng):
    file_name, old, questions = ({"SETUP": ("van20.cfg", OLD_CONFIG, setup_answers(rng)),
                                  "TEXT": ("vantrell.txt", OLD_ANNOUNCEMENT, text_answers(rng))}[utility])
    answered = rng.randint(0, len(questions) - 1)
    partial = rng.random() < 0.5
    pauses = [rng.uniform(0, 0.03) for _ in questions]
    signal_pause = rng.uniform(0, 0.1)
    expected_status = 1 if signal_number == signal.SIGINT else 128 + signal_number

    def body(task):
        os.makedirs(directory)
        write_file(os.path.join(directory, file_name), old)
        names_before = sorted(os.listdir(directory))
        run = task.spawn([binary, utility], directory, door_environment(), caller=False)
        for (prompt, answer), pause in zip(questions[:answered], pauses):
            yield task.until(shows_prompt(run, prompt), "the prompt %r" % prompt)
            yield task.sleep(pause)
            run.type_local(answer.encode() + b"\r")
        prompt, answer = questions[answered]
        yield task.until(shows_prompt(run, prompt), "the prompt %r" % prompt)
        if partial:
            run.type_local(answer[:len(answer) // 2].encode())
        yield task.sleep(signal_pause)
        run.signal(signal_number)
        yield task.exited(run)
        check_status(run, [expected_status])
        got = read_file(os.path.join(directory, file_name))
        if got != old:
            raise Failure("%s was changed: %s" % (file_name, describe_difference(got or b"", old)))
        names_after = sorted(os.listdir(directory))
        if names_after != names_before:
            raise Failure("the directory held %s and now holds %s" % (names_before, names_after))
        if signal_number == signal.SIGINT and not run.screen.contains("*Break*"):
            raise Failure("Ctrl-C's *Break* is not on the screen")
        check_modes(run)
    return body


def utility_phase(args, work, rng):
    scheduler = Scheduler(patience=args.patience, parallel=args.parallel)
    for number in range(1, args.utility_trials + 1):
        utility = ["SETUP", "TEXT"][(number - 1) % 2]
        signal_number = SIGNALS[(number - 1) // 2 % len(SIGNALS)]
        directory = os.path.join(work, "utilities", "trial%d" % number)
        scheduler.add("trial %d (%s, %s)" % (number, utility, signal.Signals(signal_number).name),
                      utility_trial(directory, args.binary, utility, signal_number, rng))
    return summary("faults/utilities", scheduler.run(), "trials")


# --- A caller who stops reading --------------------------------------------------

STALL_LINES = 20000
STALL_MEASURE_SECONDS = 2.0
STALL_CPU_BOUND = 0.2
F10_BOUND = 8.0


def last_line_shown(run):
    """The number of the last announcement line on the local screen, or 0."""
    numbers = [int(row.split("line ")[1][:5]) for row in run.screen.text_rows()
               if row.startswith("Stalled caller test, line ")]
    return max(numbers, default=0)


def stalled_caller(node, number, figures):
    def body(task):
        run = node.start(task, number, read_caller=False)
        # The line's buffer fills long before 20,000 lines have gone out;
        # from then on the local screen stands still.
        deadline = time.monotonic() + task.scheduler.patience
        shown = -1
        while shown != last_line_shown(run) or shown <= 0:
            if time.monotonic() > deadline:
                raise Failure("the door never stalled: the local screen kept moving")
            shown = last_line_shown(run)
            yield task.sleep(0.5)
        if not run.alive() or run.screen.contains("Press [ENTER]") or shown >= STALL_LINES:
            raise Failure("the door got through the announcement with the caller not reading")
        before = run.cpu_ticks()
        yield task.sleep(STALL_MEASURE_SECONDS)
        after = run.cpu_ticks()
        if before is None or after is None:
            raise Failure("the door ended during the stall (status %s)" % run.status)
        used = (after - before) / CLOCK_TICKS
        pressed = time.monotonic()
        run.type_local(F10)
        yield task.exited(run, timeout=F10_BOUND + 30)
        took = run.ended_at - pressed
        figures.append((used, took, shown))
        if used >= STALL_CPU_BOUND:
            raise Failure("the blocked door used %.2f s of CPU in %g s (bound %g s)" %
                          (used, STALL_MEASURE_SECONDS, STALL_CPU_BOUND))
        if took > F10_BOUND:
            raise Failure("F10 took %.1f s to end the call (bound %g s)" % (took, F10_BOUND))
        check_status(run, [0])
        check_modes(run)
    return body


def stall_phase(args, work):
    announcement = [b"Stalled caller test, line %05d of a very long announcement." % n
                    for n in range(1, STALL_LINES + 1)]
    node = Node(os.path.join(work, "stall"), args.binary, announcement)
    scheduler = Scheduler(patience=args.patience, parallel=args.parallel)
    figures = []
    for number in range(1, args.stall_trials + 1):
        scheduler.add("trial %d (stalled caller)" % number, stalled_caller(node, number, figures))
    passed = summary("faults/stalled-caller", scheduler.run(), "trials")
    for used, took, shown in figures:
        print("  stalled at line %d: the blocked door used %.2f CPU s in %g s; F10 ended the call in %.2f s" %
              (shown, used, STALL_MEASURE_SECONDS, took), flush=True)
    return passed


# ---------------------------------------------------------------------------------

def phases(args):
    if args.signal_trials is None:
        args.signal_trials = max(3, args.trials // 2)
    if args.utility_trials is None:
        args.utility_trials = max(6, args.trials // 4)
    chosen = []
    if args.trials:
        chosen.append(lambda work, rng: carrier_phase(args, work, rng))
    if args.signal_trials:
        chosen.append(lambda work, rng: signal_phase(args, work, rng))
    if args.utility_trials:
        chosen.append(lambda work, rng: utility_phase(args, work, rng))
    if args.stall_trials:
        chosen.append(lambda work, rng: stall_phase(args, work))
    return chosen


def main():
    options = campaign.parser(__doc__)
    options.add_argument("--trials", type=int, default=200, help="carrier-loss trials")
    options.add_argument("--signal-trials", type=int, help="signal trials (default: half the carrier trials)")
    options.add_argument("--utility-trials", type=int, help="utility trials (default: a quarter of them)")
    options.add_argument("--stall-trials", type=int, default=2, help="stalled-caller trials")
    options.add_argument("--parallel", type=int, default=16, help="trials running at once")
    return campaign.main("faults", options, phases)


if __name__ == "__main__":
    sys.exit(main())
