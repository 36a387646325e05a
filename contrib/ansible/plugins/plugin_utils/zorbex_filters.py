# What the filters of the collection tolvane.zorbex share on the control node:
# failing on an undefined variable, and the layout of their tables. (The
# modules' module_utils run on the hosts, where Ansible and Jinja2 may be
# missing, so this lives apart from them.)

from ansible.errors import AnsibleUndefinedVariable
from jinja2 import Undefined


def require_defined(filters, *values):
    """Lets an undefined variable fail as undefined, not as a wrong value; the
    message says which filters (their family) read it."""
    for value in values:
        if isinstance(value, Undefined):
            raise AnsibleUndefinedVariable("a variable the %s read is undefined" % filters)


def table_lines(header, rows):
    """A text table: the header, a rule of dashes and the rows, each column as
    wide as its widest cell, two spaces between columns, no trailing spaces."""
    widths = [max(len(row[column]) for row in [header] + rows) for column in range(len(header))]

    def line(row):
        return "  ".join(text.ljust(width) for text, width in zip(row, widths)).rstrip()

    return [line(header), line(tuple("-" * width for width in widths))] + [line(row) for row in rows]
