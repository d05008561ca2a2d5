"""A zandrel-server of the benchmark's own, and the tools run against it."""
import json
import os
import subprocess
import time
import urllib.parse
import urllib.request
from pathlib import Path

from benchmarks.measuring import Cost, Failure, flush_disk, measure

WORKERS = 8


class LocalServer:
    """Runs for the length of a `with` block, with all its state below `folder`."""

    def __init__(self, programs, folder, settings=None):
        self.programs = programs
        self.root = folder / "site"
        self.settings = {"instances": WORKERS, **(settings or {})}
        self.environment = client_environment(folder)

    def __enter__(self):
        self.root.mkdir(parents=True)
        (self.root / "settings.json").write_text(json.dumps(self.settings))
        self.process = subprocess.Popen([self.programs / "zandrel-server", "--root", self.root, "--port", "0"],
                                        stdout=subprocess.PIPE, env=self.environment)
        if not self.process.stdout.readline():
            raise Failure("zandrel-server did not start")
        connection = json.loads((self.root / "connection.json").read_text())
        self.admin_url = connection["adminUrl"]
        self.rest_url = connection["restUrl"]
        self.content_url = connection["portalUrl"] + "/sharing/rest/content"
        self.token = None
        self.token = self.post(f"{self.admin_url}/generateToken", username=connection["username"],
                               password=connection["password"])["token"]
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.communicate()

    @property
    def managed_database(self):
        """The GeoPackage of the hosted services' tables."""
        return self.root / "data/managed.gpkg"

    def open(self, url, form=None):
        headers = {"Authorization": f"Bearer {self.token}"} if self.token else {}
        without_proxy = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        return without_proxy.open(urllib.request.Request(url, form, headers))

    def post(self, url, **form):
        with self.open(url, urllib.parse.urlencode(form).encode()) as answer:
            return json.load(answer)

    def create_service(self, **configuration):
        self.post(f"{self.admin_url}/services/createService", service=json.dumps(configuration))

    def run(self, tool, *options, **values):
        """The cost of the tool's own process. The options go to `zandrel run` as they are: `--env`, say."""
        return measure(self.programs / "zandrel", "run", tool, "--server", self.root, *options,
                       *(f"{name}={value}" for name, value in values.items()), env=self.environment)

    def measure(self, tool, *options, **values):
        """The cost of the tool together with the server, its other machines and their workers."""
        return self.cost_of(lambda: self.run(tool, *options, **values))

    def cost_of(self, work):
        """The cost of `work` together with the server, its other machines and their workers. `work` returns the cost
        of the programs that it ran; its wall time is that of the whole call."""
        flush_disk()
        before_s = sum(map(cpu_s, self.process_ids()))
        start = time.monotonic()
        own = work()
        wall_s = time.monotonic() - start
        server = Cost(0, sum(map(cpu_s, self.process_ids())) - before_s, max(map(peak_mb, self.process_ids())))
        return Cost(wall_s, own.cpu_s, own.peak_mb) + server

    def get(self, url):
        with self.open(url) as answer:
            return json.load(answer)

    def measure_job(self, service, task, **values):
        """Submits a task of a system service as a client of the server would, and waits for its end: the cost of the
        job in the server and its workers, and its results."""
        tasks = f"{self.rest_url}/services/System/{service}/GPServer"
        results = []

        def job():
            job_id = self.post(f"{tasks}/{task}/submitJob", **values)["jobId"]
            while not (status := self.get(f"{tasks}/jobs/{job_id}")["status"]).endswith(("Succeeded", "Failed")):
                time.sleep(0.02)
            if not status.endswith("Succeeded"):
                raise Failure(f"{task} failed: {self.get(f'{tasks}/jobs/{job_id}')}")
            results.extend(self.get(f"{tasks}/jobs/{job_id}/results")["results"])
            return Cost(0, 0, 0)

        return self.cost_of(job), results

    def worker_ids(self):
        return subprocess.run(["pgrep", "-P", str(self.process.pid)], capture_output=True, text=True).stdout.split()

    def process_ids(self):
        """The server's and all below it: its workers, and its other machines with theirs."""
        found, parents = [], [str(self.process.pid)]
        while parents:
            found += parents
            parents = subprocess.run(["pgrep", "-P", ",".join(parents)], capture_output=True, text=True).stdout.split()
        return found


def client_environment(folder):
    """Ours, but for settings of Zandrel, and with a state folder of its own below `folder`."""
    environment = {name: value for name, value in os.environ.items() if not name.startswith("ZANDREL_")}
    environment["ZANDREL_HOME"] = str(folder / "home")
    return environment


def cpu_s(process_id):
    """0 for a process that has ended since it was found."""
    try:
        user_ticks, system_ticks = Path(f"/proc/{process_id}/stat").read_text().rpartition(")")[2].split()[11:13]
    except FileNotFoundError:
        return 0
    return (int(user_ticks) + int(system_ticks)) / os.sysconf("SC_CLK_TCK")


def peak_mb(process_id):
    try:
        status = Path(f"/proc/{process_id}/status").read_text()
    except FileNotFoundError:
        return 0
    return int(status.partition("VmHWM:")[2].split()[0]) * 1024 / 1e6
