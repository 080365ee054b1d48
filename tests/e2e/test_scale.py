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


def picked(choice, value):
    """For each record's choice byte, the byte that value gives for it."""
    return choice.translate(bytes(value(byte) for byte in range(256)))


def random_users():
    """Random bytes everywhere, with each record's expiry text and level drawn from the choices
    above (by the low two bits of its choice byte and the two above them), so that which users
    expire is known and the dates always read; and, a byte a record, 1 for each user that
    expires."""
    draws = Random(SEED)
    data = bytearray(draws.randbytes(RECORDS * RECORD_SIZE))
    choice = draws.randbytes(RECORDS)
    for at in range(EXPIRY_SIZE):
        data[EXPIRY_OFFSET + at::RECORD_SIZE] = picked(
            choice, lambda byte: EXPIRY_CHOICES[byte & 3][0][at])
    levels = [level.to_bytes(2, "little", signed=True) for level, _ in LEVEL_CHOICES]
    for at in range(2):
        data[LEVEL_OFFSET + at::RECORD_SIZE] = picked(
            choice, lambda byte: levels[byte >> 2 & 3][at])
    expired = picked(choice, lambda byte: EXPIRY_CHOICES[byte & 3][1] and
                     LEVEL_CHOICES[byte >> 2 & 3][1])
    return data, expired


def chosen(expired, value, old):
    """Each record's byte: value where its user expired, the old byte elsewhere."""
    mask = int.from_bytes(expired.translate(bytes([0] + [255] * 255)), "little")
    kept = int.from_bytes(old, "little") & ~mask
    return (kept | int.from_bytes(bytes([value]) * len(old), "little") & mask).to_bytes(
        len(old), "little")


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
        data[at::RECORD_SIZE] = chosen(expired, value, data[at::RECORD_SIZE])
    assert len(result.users) == len(data)
    difference = first_difference(result.users, data)
    if difference is not None:
        record, offset = divmod(difference, RECORD_SIZE)
        pytest.fail(f"byte {offset} of record {record} is {result.users[difference]:#04x}, "
                    f"expected {data[difference]:#04x} (seed {SEED})")

    count = sum(expired)
    assert entries(result.log) == [(count, count)]
