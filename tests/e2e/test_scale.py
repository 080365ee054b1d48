"""Data safety at scale: a million records of random bytes, swept once; exactly the lock and delete
words of the expired users change, and every other byte of the 256 MB file stays as it was."""

from random import Random

import pytest

from conftest import (DELETE_OFFSET, EXPIRY_OFFSET, EXPIRY_SIZE, LEVEL_OFFSET, LOCK_OFFSET,
                      RECORD_SIZE, SEED, entries)

RECORDS = 1_000_000
CEILING = 10
# Against the clock of 2026-03-14: (expiry text, expired?) and (level, at or below the ceiling?).
EXPIRY_CHOICES = [(b"03/13/26", True), (b"03/14/26", False), (b"12/31/99", False),
                  (b"1/1/26  ", True)]
LEVEL_CHOICES = [(10, True), (11, False), (-1, True), (32767, False)]


def random_users():
    """Random bytes everywhere, with each record's expiry text and level drawn from the choices
    above, so that which users expire is known and the dates always read."""
    draws = Random(SEED)
    data = bytearray(draws.randbytes(RECORDS * RECORD_SIZE))
    choice = draws.randbytes(RECORDS)
    expiry_pick = [c & 3 for c in choice]
    level_pick = [c >> 2 & 3 for c in choice]
    for at in range(EXPIRY_SIZE):
        column = bytes(EXPIRY_CHOICES[pick][0][at] for pick in range(4))
        data[EXPIRY_OFFSET + at::RECORD_SIZE] = bytes(column[pick] for pick in expiry_pick)
    levels = [LEVEL_CHOICES[pick][0].to_bytes(2, "little", signed=True) for pick in range(4)]
    for at in range(2):
        data[LEVEL_OFFSET + at::RECORD_SIZE] = bytes(levels[pick][at] for pick in level_pick)
    expired = [EXPIRY_CHOICES[expiry][1] and LEVEL_CHOICES[level][1]
               for expiry, level in zip(expiry_pick, level_pick)]
    return data, expired


def first_difference(left, right):
    size = 1 << 16
    for start in range(0, max(len(left), len(right)), size):
        if left[start:start + size] != right[start:start + size]:
            for at in range(start, start + size):
                if left[at:at + 1] != right[at:at + 1]:
                    return at
    return None


@pytest.mark.large
def test_million_random_records_change_only_the_expired_words(tree):
    data, expired = random_users()
    tree.write_config(level=CEILING, delete="YES", lock="YES")
    tree.write_users(bytes(data))

    result = tree.run()
    assert result.status == 0, result

    # What the sweep must have written, made in place to keep one copy of the file in memory.
    new_words = ((LOCK_OFFSET, 1), (LOCK_OFFSET + 1, 0), (DELETE_OFFSET, 1), (DELETE_OFFSET + 1, 0))
    for at, value in new_words:
        column = data[at::RECORD_SIZE]
        data[at::RECORD_SIZE] = bytes(value if hit else old for hit, old in zip(expired, column))
    assert len(result.users) == len(data)
    difference = first_difference(result.users, data)
    if difference is not None:
        record, offset = divmod(difference, RECORD_SIZE)
        pytest.fail(f"byte {offset} of record {record} is {result.users[difference]:#04x}, "
                    f"expected {data[difference]:#04x} (seed {SEED})")

    count = sum(expired)
    assert entries(result.log) == [(count, count)]
