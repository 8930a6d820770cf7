"""Sandboxed end-to-end harness: see tests/e2e/README.md."""

from .sandbox import (DEFAULT_PANEL_URL, FOREIGN_HOSTS, OWN_HOSTS, PANEL_DOMAIN, PANEL_HOST,
                      PANEL_ORIGIN, SECOND_HOST, SKIP, Sandbox, enter, run_scenario)
from .server import FakeServer, Reply, Request
from . import pages

__all__ = ["DEFAULT_PANEL_URL", "FOREIGN_HOSTS", "OWN_HOSTS", "PANEL_DOMAIN", "PANEL_HOST",
           "PANEL_ORIGIN", "SECOND_HOST", "SKIP", "Sandbox", "enter", "run_scenario", "FakeServer",
           "Reply", "Request", "pages"]
