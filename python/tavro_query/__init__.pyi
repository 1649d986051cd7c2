"""Type stubs for tavro_query: queries over IR trees."""

import enum
import os
from typing import Dict, List, Mapping, Optional, Sequence, Tuple, Union

_Position = Tuple[int, int]
_Values = Union[Mapping[str, str], Sequence[Tuple[str, str]], None]

class IRError(ValueError):
    """A text that is not valid IR, or a file that cannot be read."""
    message: str
    file: str
    line: Optional[int]
    column: Optional[int]

class QueryError(ValueError):
    """A query or named value whose text does not parse."""
    text: str
    errors: List[Diagnostic]

class ErrorKind(enum.Enum):
    """The kinds of error a query text can have."""
    ChainedCallBadArgument: int
    ChainedCallNoCloseParen: int
    ChainedCallNoOpenParen: int
    MatcherBuildFailed: int
    InvalidToken: int
    BadChainedCall: int
    MissingCloseParen: int
    EndOfCode: int
    MissingComma: int
    MissingOpenParen: int
    ValueIsNotMatcher: int
    UnresolvedOverload: int
    BadStringLiteral: int
    TrailingTokens: int
    MatcherNotFound: int
    BindingUnsupported: int
    ValueNotFound: int
    WrongArgumentCount: int
    WrongArgumentType: int

class Diagnostic:
    """One error of a query text."""
    @property
    def range(self) -> Tuple[_Position, _Position]:
        """((line, column), (end_line, end_column)), from 1, columns in bytes."""
    @property
    def kind(self) -> ErrorKind: ...
    @property
    def message(self) -> str:
        """The message without its position."""

class Completion:
    """One completion candidate."""
    @property
    def insert(self) -> str:
        """The text to insert at the offset."""
    @property
    def display(self) -> str:
        """The text to show."""

class Operation:
    """An operation of a tree; it keeps its tree alive."""
    @property
    def name(self) -> str: ...
    @property
    def file(self) -> Optional[str]: ...
    @property
    def line(self) -> Optional[int]: ...
    @property
    def column(self) -> Optional[int]: ...
    @property
    def attributes(self) -> Dict[str, str]: ...
    @property
    def results(self) -> List[Dict[str, Optional[str]]]:
        """The values it defines, each {'name', 'type'}."""
    @property
    def operands(self) -> List[Dict[str, Optional[str]]]:
        """The values it uses before its successors, each {'name', 'type'}."""
    def to_dict(self) -> Dict[str, object]:
        """{'op', 'file', 'line', 'column', 'attributes', 'results', 'operands'}."""

class Match:
    """One match of a query; it keeps its tree alive."""
    @property
    def operation(self) -> Operation: ...
    @property
    def bindings(self) -> Dict[str, List[Operation]]:
        """Each name bound here, at any depth, with its operations."""
    @property
    def more_bindings(self) -> int:
        """The (name, operation) pairs past the 1000 that one match lists."""
    def to_dict(self) -> Dict[str, object]:
        """The operation's fields, 'bindings' (each name with its operations' fields) and
        'more_bindings'."""

class Query:
    """A parsed query over the host matchers; picklable as its texts."""
    def __init__(self, text: str, values: _Values = None) -> None: ...
    @property
    def text(self) -> str: ...
    @property
    def values(self) -> List[Tuple[str, str]]: ...
    @property
    def names(self) -> List[str]:
        """The names its extract calls can bind, inner names first."""

class Session:
    """Named values for the queries that follow, as the shell's `let` keeps them."""
    def __init__(self) -> None: ...
    def let(self, name: str, text: str) -> None: ...
    def query(self, text: str) -> Query: ...
    def complete(self, text: str, offset: Optional[int] = None) -> List[Completion]: ...
    @property
    def values(self) -> List[Tuple[str, str]]: ...

class Tree:
    """An IR tree read from text; any number of threads may match over it at once."""
    @property
    def name(self) -> str: ...
    @property
    def root(self) -> Operation: ...
    def match(self, query: Union[Query, str]) -> List[Match]:
        """The matches in post-order, the interpreter's lock released while matching."""

def read_ir(path: Union[str, "os.PathLike[str]"]) -> Tree:
    """Reads the IR file at `path`; raises IRError."""

def parse_ir(text: str, name: str = "<string>") -> Tree:
    """Reads IR `text`, its positions naming `name`; raises IRError."""

def complete(text: str, offset: Optional[int] = None) -> List[Completion]:
    """The host matchers that fit at character `offset` of `text` (its end when None)."""
