"""Many trials at once in one thread: each trial is a generator that yields
what it waits for, and one poll loop moves all of them along, so hundreds of
doors can run together without threads (which would make fork unsafe)."""

import os
import select
import time
import traceback

from door_run import DoorRun
from expected import PROMPT_END, caller_bytes, carrier_row, describe_difference
from node_files import BOARD, door_environment, make_node, write_caller_files


# However loaded the machine, a door whose caller hung up must end by then.
HANG_UP_NOTICE_SECONDS = 10.0


class Failure(Exception):
    """A trial found the door doing something it should not."""


class Wait:
    """What a trial waits for: a condition (within a deadline) or a moment."""

    def __init__(self, condition, what, timeout=None, at=None):
        self.condition, self.what, self.at = condition, what, at
        self.deadline = None if timeout is None else time.monotonic() + timeout


class Task:
    """One trial: a generator of Waits, with the runs it started."""

    def __init__(self, scheduler, name, body, counted=True):
        self.scheduler, self.name, self.counted = scheduler, name, counted
        self.runs = []
        self.failure = None
        self.done = False
        self._body = body
        self._generator = None
        self._wait = None

    def spawn(self, argv, cwd, env, **options):
        run = DoorRun(self.scheduler, argv, cwd, env, **options)
        self.runs.append(run)
        return run

    def until(self, condition, what, timeout=None):
        return Wait(condition, what, timeout=self.scheduler.patience if timeout is None else timeout)

    def sleep(self, seconds):
        return Wait(None, "a pause", at=time.monotonic() + seconds)

    def exited(self, run, timeout=None):
        return self.until(run.finished, "the door to end", timeout)

    def hung_up_end(self, run):
        """A wait for the door to notice a hang-up (or a shell exit after it)."""
        return self.until(run.finished, "the door to end within %g s of the hang-up" % HANG_UP_NOTICE_SECONDS,
                          HANG_UP_NOTICE_SECONDS)

    def _ready(self, now):
        wait = self._wait
        if wait.condition is None:
            return now >= wait.at
        return wait.condition()

    def step(self, now):
        """Moves the trial on as far as it can; True while it goes on."""
        try:
            if self._generator is None:
                self._generator = self._body(self)
                self._wait = next(self._generator)
            while self._ready(now):
                self._wait = self._generator.send(None)
            if self._wait.deadline is not None and now > self._wait.deadline:
                raise Failure("timed out waiting for %s" % self._wait.what)
            return True
        except StopIteration:
            self._finish(None)
        except Failure as failure:
            self._finish(str(failure))
        except Exception:
            self._finish("the trial itself broke:\n" + traceback.format_exc())
        return False

    def _finish(self, failure):
        if failure is not None:
            failure += "".join("\n    run: " + run.report() for run in self.runs)
        self.failure = failure
        self.done = True
        for run in self.runs:
            if run.alive():
                run.kill()
            else:
                run.close()
        if self._generator is not None:
            self._generator.close()


class Scheduler:
    """Runs trials side by side (at most `parallel` at once), reading every
    terminal they opened as output arrives."""

    def __init__(self, patience=30.0, parallel=None):
        self.patience = patience
        self.parallel = parallel
        self._poller = select.poll()
        self._owners = {}
        self.tasks = []

    def watch(self, fd, run):
        self._owners[fd] = run
        self._poller.register(fd, select.POLLIN)

    def unwatch(self, fd):
        if self._owners.pop(fd, None) is not None:
            self._poller.unregister(fd)

    def add(self, name, body, counted=True):
        task = Task(self, name, body, counted)
        self.tasks.append(task)
        return task

    def run(self, gate=None):
        """Runs every trial to its end; with a gate, the runs the first
        round started are let go together."""
        pending = list(self.tasks)
        active = []
        while pending or active:
            while pending and (self.parallel is None or len(active) < self.parallel):
                active.append(pending.pop(0))
            now = time.monotonic()
            active = [task for task in active if task.step(now)]
            if gate is not None:
                gate.open()
            timeout_ms = 5 if any(run.sending() for task in active for run in task.runs) else 10
            for fd, _ in self._poller.poll(timeout_ms):
                owner = self._owners.get(fd)
                if owner is not None:
                    owner.readable(fd)
            for task in active:
                for run in task.runs:
                    run.poll()
        return [task for task in self.tasks if task.counted]


def summary(phase, tasks, unit="runs", tally=None):
    """Prints the phase's one-line result (with how the trials came out, when
    counted) and every failure; True when all passed."""
    failed = [task for task in tasks if task.failure]
    counts = " (%s)" % ", ".join("%s %d" % item for item in sorted(tally.items())) if tally else ""
    print("%s: %d %s, %d passed, %d failed%s" % (phase, len(tasks), unit, len(tasks) - len(failed), len(failed),
                                                 counts), flush=True)
    for task in failed:
        print("  FAILED %s: %s" % (task.name, task.failure), flush=True)
    return not failed


# --- Checks shared by the trials ---------------------------------------------

def check_modes(run):
    if not run.modes_unchanged():
        raise Failure("the local terminal's modes changed: before %r, after %r" % (run.modes_before, run.modes_after))


def check_status(run, expected):
    if run.status not in expected:
        raise Failure("exit status %s, expected %s" % (run.status, " or ".join(map(str, expected))))


def check_received(run, expected):
    if bytes(run.received) != expected:
        raise Failure("the caller received other bytes than expected: " + describe_difference(run.received, expected))


def check_received_part(run, expected):
    """For a run cut short: what came must be the start of `expected`."""
    got = bytes(run.received)
    if not expected.startswith(got):
        raise Failure("the caller received bytes that are not the start of the expected ones: " +
                      describe_difference(got, expected[:len(got)]))


def check_carrier_screen(run):
    rows = run.screen.text_rows()
    if rows[4] != carrier_row(BOARD):
        raise Failure("the local screen does not end with the carrier-loss notice on row 5: %r" %
                      [row for row in rows if row])


def prompt_arrived(run):
    return lambda: run.received.endswith(PROMPT_END)


class Node:
    """A node directory shared by many caller runs, each with its own
    configuration and DOOR.SYS."""

    def __init__(self, directory, binary, announcement, gate=None):
        self.directory, self.binary, self.gate = directory, binary, gate
        self.announcement = announcement
        make_node(directory, announcement)

    def start(self, task, number, env=None, **options):
        config = write_caller_files(self.directory, number, "Caller %d" % number)
        return task.spawn([self.binary, config], self.directory, env or door_environment(), gate=self.gate,
                          stderr_path=os.path.join(self.directory, "node%d.stderr" % number), **options)

    def started(self, task):
        """A wait for the starting gate (none without one), so that moments
        are counted from the door's start."""
        return task.until(lambda: self.gate is None or self.gate.opened, "the starting gate")


# --- A trial both the soak and the fault runs make -------------------------------

def hang_up_caller(node, number, rng):
    """A caller who hangs up at a random moment, during the opening or at the
    prompt: the door ends with 0, the carrier notice on the local screen."""
    after_prompt = rng.random() < 0.5
    pause = rng.uniform(0, 0.3) if after_prompt else rng.uniform(0, 0.03)

    def body(task):
        run = node.start(task, number)
        yield node.started(task)
        if after_prompt:
            yield task.until(prompt_arrived(run), "the ENTER prompt")
        yield task.sleep(pause)
        run.hang_up()
        yield task.hung_up_end(run)
        check_status(run, [0])
        check_received_part(run, caller_bytes(node.announcement))
        check_carrier_screen(run)
        check_modes(run)
    return body
