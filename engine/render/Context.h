// Placeholder of the per-frame draw interface.
#pragma once

class Context {};
