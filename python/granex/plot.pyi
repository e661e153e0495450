# Type stubs of granex.plot; the documentation is in its docstrings.
import os
from typing import Iterable, List, Optional, Union

import matplotlib.axes
import matplotlib.figure

_Source = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

def coverage(
    sources: Union[_Source, Iterable[_Source]],
    ax: Optional[matplotlib.axes.Axes] = ...,
    *,
    title: Optional[str] = ...,
) -> matplotlib.figure.Figure: ...
def main(argv: Optional[List[str]] = ...) -> int: ...
