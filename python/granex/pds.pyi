import os
from typing import Any, Iterable, Mapping, Optional, Union

_Path = Union[str, bytes, os.PathLike]

def read_record(path: _Path) -> dict[str, Any]: ...
def export(
    inputs: Iterable[_Path],
    output_dir: _Path = ...,
    *,
    by: str = ...,
    apids: Optional[Iterable[int]] = ...,
    from_time: Optional[str] = ...,
    to_time: Optional[str] = ...,
    scid: Optional[int] = ...,
    vcids: Optional[Mapping[int, int]] = ...,
    created: Optional[str] = ...,
    clobber: bool = ...,
    test: bool = ...,
    s3_endpoint: Optional[str] = ...,
    url_timeout: Optional[int] = ...,
    url_min_rate: Optional[int] = ...,
    url_retries: Optional[int] = ...,
) -> dict[str, Any]: ...
