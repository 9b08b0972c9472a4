// Stands above the data layer.
#pragma once
