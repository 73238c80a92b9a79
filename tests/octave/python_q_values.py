"""Prints vantorel.report.q_values of each line of a file written by
units_test.m: one run's p-values per line ("nan" for none), the q-values
printed the same way, each with 17 significant digits."""
import sys

from vantorel.report import q_values


def main(path):
    for line in open(path).read().splitlines():
        p = [float(v) for v in line.split()]
        print(" ".join(f"{q:.17g}" for q in q_values(p)))


if __name__ == "__main__":
    main(sys.argv[1])
